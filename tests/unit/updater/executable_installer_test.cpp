/*
 * Tests replacing the program's executable file with an update package. A good package replaces
 * the file whole, keeps its permission bits without set-user-id, and leaves no other file beside
 * it. A bad package or target fails with a set error prefix, keeps the old file and removes its
 * temporary. running_executable resolves a link like the process's own and maps a missing "
 * (deleted)" target back to its path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/temp_folder.hpp"
#include "platform/linux/executable_installer.hpp"
#include "release_signing.hpp"

namespace penvasto {
namespace {

using platform::linux_desktop::ExecutableInstaller;
using platform::linux_desktop::running_executable;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// A non-owning view of the string's bytes, valid only while the string lives.
std::span<const std::uint8_t> package_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // 07777 keeps the set-user-id, set-group-id and sticky bits along with rwx, so the test can
    // see set-user-id dropped.
    return st.st_mode & 07777;
}
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ExecutableInstaller, ReplacesTheFileWholeWithItsPermissions) {
    TempFolder tmp;
    const auto exe = tmp.path() / "penvasto";
    write_file(exe, testing::fake_executable("old"));
    // 04750 is set-user-id plus rwxr-x---; after install the file must read 0750.
    ASSERT_EQ(::chmod(exe.c_str(), 04750), 0);

    const std::string fresh = testing::fake_executable("new");
    ASSERT_TRUE(ExecutableInstaller(exe).install(package_bytes(fresh)));
    EXPECT_EQ(read_file(exe), fresh);
    EXPECT_EQ(mode_of(exe), 0750u) << "same permissions, without set-user-id";
    // Only the executable remains: the temporary written during install is gone.
    EXPECT_EQ(entries(tmp.path()), 1u) << "no file left beside it";
}

TEST(ExecutableInstaller, AFailureLeavesTheOldExecutableAndNoLeftovers) {
    TempFolder tmp;
    const auto exe = tmp.path() / "penvasto";
    const std::string old = testing::fake_executable("old");
    write_file(exe, old);
    fs::create_directory(tmp.path() / "a-folder");

    struct Case {
        fs::path target;
        std::string package;
        std::string error;
    };
    // A shell script and an empty package fail the executable check. A target under a missing
    // folder cannot be read, and a folder as target cannot be replaced. An empty path means the
    // running executable was not found.
    const Case cases[] = {
        {exe, "#!/bin/sh\nrm -rf ~\n", "the update package is not an executable"},
        {exe, "", "the update package is not an executable"},
        {tmp.path() / "missing" / "penvasto", testing::fake_executable("new"), "cannot read "},
        {tmp.path() / "a-folder", testing::fake_executable("new"), "cannot replace "},
        {fs::path(), testing::fake_executable("new"), "cannot find the running executable"},
    };
    for (const auto& c : cases) {
        const auto done = ExecutableInstaller(c.target).install(package_bytes(c.package));
        ASSERT_FALSE(done) << c.target;
        EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
        EXPECT_EQ(read_file(exe), old);
        // Two entries are the untouched executable and a-folder, so any temporary made by the
        // failed install was removed.
        EXPECT_EQ(entries(tmp.path()), 2u) << "the temporary file is gone: " << c.target;
    }
}

TEST(ExecutableInstaller, TheRunningExecutableIsNeverTheDeletedOldFile) {
    TempFolder tmp;
    const auto exe = tmp.path() / "penvasto";
    const auto odd = tmp.path() / "odd (deleted)";  // a file that really has that name
    write_file(exe, "x");
    write_file(odd, "x");
    // Each pair is a link target and the path running_executable must return. A missing target
    // ending in " (deleted)" maps to the path without that suffix, while a real file of that name
    // keeps it.
    const std::pair<fs::path, fs::path> cases[] = {
        {exe, exe},
        // The link after the file was replaced: the path is the new file's.
        {tmp.path() / "penvasto (deleted)", exe},
        {odd, odd},
    };
    for (const auto& [target, expected] : cases) {
        const auto link = tmp.path() / "link";
        fs::remove(link);
        fs::create_symlink(target, link);
        EXPECT_EQ(running_executable(link), expected) << target;
    }
    // A link path that does not exist gives an empty path.
    EXPECT_EQ(running_executable(tmp.path() / "no-link"), fs::path());
    // With no argument it resolves the test process's own executable.
    EXPECT_TRUE(fs::equivalent(running_executable(), "/proc/self/exe"));
}

}  // namespace
}  // namespace penvasto
