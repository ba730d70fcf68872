// The package of the update test: a program other than Penvasto. Started in
// its place, it writes its process id and the file it runs from to
// $HOME/update-mark and ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return 2;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string path = std::string(home) + "/update-mark";
    const std::string partial = path + ".part";
    std::FILE* f = std::fopen(partial.c_str(), "w");
    if (f == nullptr) return 3;
    std::fprintf(f, "%ld\n%s\n", static_cast<long>(::getpid()), self.c_str());
    if (std::fclose(f) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) return 4;
    return 0;
}
