/*
 * Tests the Linux private folder helpers. private_runtime_folder takes a session folder, a
 * temporary folder and a uid. It creates "penvasto" under the session folder when that is
 * absolute, and otherwise "penvasto-<uid>" under the temporary folder, each with mode 0700.
 * ensure_private_folder narrows a folder of ours that others can only read. It refuses one that
 * group or others can write, links, plain files and folders owned by another uid. mode_of uses
 * lstat, so a link reports its own mode, and it masks off everything but the permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/temp_folder.hpp"
#include "platform/linux/private_folder.hpp"

namespace penvasto {
namespace {

namespace fs = std::filesystem;
using platform::linux_desktop::ensure_private_folder;
using platform::linux_desktop::private_runtime_folder;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(PrivateFolder, RuntimeFolderIsMadePrivateUnderTheSessionFolderElseTmp) {
    testing::TempFolder tmp;
    const uid_t me = ::getuid();
    // The temporary folder argument points nowhere that exists, so success shows the session
    // folder was used.
    auto session = private_runtime_folder(tmp.path().c_str(), "/nonexistent", me);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(*session, tmp.path() / "penvasto");
    EXPECT_EQ(mode_of(*session), 0700u);

    // Unset or relative: a per-user folder under the temporary folder.
    for (const char* unset : {static_cast<const char*>(nullptr), "relative/run"}) {
        auto fallback = private_runtime_folder(unset, tmp.path(), me);
        ASSERT_TRUE(fallback) << fallback.error();
        EXPECT_EQ(*fallback, tmp.path() / ("penvasto-" + std::to_string(me)));
        EXPECT_EQ(mode_of(*fallback), 0700u);
    }
}

TEST(PrivateFolder, ReadableFolderOfOursIsNarrowedButOthersMayNotWrite) {
    testing::TempFolder tmp;
    const auto readable = tmp.path() / "readable";
    fs::create_directory(readable);
    ::chmod(readable.c_str(), 0755);
    ASSERT_TRUE(ensure_private_folder(readable, ::getuid()));
    EXPECT_EQ(mode_of(readable), 0700u);

    // Group-writable, other-writable and both: each is refused, and its mode is left as it was.
    for (mode_t open_mode : {0770, 0707, 0777}) {
        const auto open = tmp.path() / ("open" + std::to_string(open_mode));
        fs::create_directory(open);
        ::chmod(open.c_str(), open_mode);
        auto refused = ensure_private_folder(open, ::getuid());
        ASSERT_FALSE(refused) << open_mode;
        EXPECT_NE(refused.error().find("other users can write to it"), std::string::npos) << refused.error();
        EXPECT_EQ(mode_of(open), open_mode) << "left as it was";
    }
}

TEST(PrivateFolder, LinksFilesAndFoldersOfOtherUsersAreRefused) {
    testing::TempFolder tmp;
    const auto target = tmp.path() / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    fs::create_directory_symlink(target, tmp.path() / "link");
    testing::write_file(tmp.path() / "file", "x");
    // A link to a private folder is refused like a file, since the link itself is checked.
    for (const char* name : {"link", "file"}) {
        auto refused = ensure_private_folder(tmp.path() / name, ::getuid());
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().find("not a folder"), std::string::npos) << refused.error();
    }

    // Another user's folder: as root we can make one; as anyone, a folder of ours
    // checked against another uid reads the same.
    const uid_t other = ::geteuid() == 0 ? 65534 : ::getuid() + 1;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), other, other), 0);
    }
    // In both cases, the folder's owner differs from the uid checked against it.
    auto refused = ensure_private_folder(target, ::geteuid() == 0 ? 0 : other);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace penvasto
