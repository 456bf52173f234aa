// The installer of an update on Linux: its kind by the bytes, the private folder it is written
// to, its command line, and a start that fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "shell/installer.h"
#include "updater_fixture.h"

namespace {

using namespace updater_test;
using shell::InstallerKind;

// Views the string's characters as bytes without copying, so the span is valid only while the
// string lives.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Builds a real ZIP with libzip in a temporary folder, with entries in the given order, and
// returns the file's bytes before the folder is removed.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    TempFolder temp;
    auto path = temp.path / "a.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(archive);
    for (const auto& [name, bytes] : files) {
        // Passing 0 tells libzip not to free the buffer. The strings in files still exist when
        // zip_close reads them.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), source, 0), 0);
    }
    // The archive is written only by zip_close, so reading the file before this would find
    // nothing.
    EXPECT_EQ(zip_close(archive), 0);
    return read_file(path);
}

// Keeps the permission, setuid, setgid and sticky bits, so 0100700 gives 0700. A failed stat
// leaves st zeroed and yields 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The literal is split so that the hex escape ends at 7f instead of swallowing the hex digits E
// and F that follow.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         "rest";
// A complete ar archive whose first member is debian-binary, which sets it apart from the plain ar
// archive case below.
const std::string kDeb =
    "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

TEST(Installer, TheBytesTellTheKind) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<InstallerKind> kind;  // none: refused
        std::string content;                // of the installer found
    };
    // The ZIP cases show that a leading text entry or a directory entry is passed over. The empty
    // ZIP is a bare 22-byte end record: 4 signature bytes plus 18 zeros.
    const std::vector<Case> cases = {
        {"ELF", kElf, InstallerKind::Executable, kElf},
        {"Debian package", kDeb, InstallerKind::DebianPackage, kDeb},
        {"ZIP with an ELF after a text", zip_of({{"README", "hi"}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        {"ZIP with a package", zip_of({{"dir/", ""}, {"dir/z.deb", kDeb}}),
         InstallerKind::DebianPackage, kDeb},
        {"ZIP without an installer", zip_of({{"README", "hi"}}), std::nullopt, ""},
        {"empty ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'), std::nullopt, ""},
        {"broken ZIP", std::string("PK\x03\x04", 4) + "garbage", std::nullopt, ""},
        {"Windows program", "MZ\x90\x00\x03", std::nullopt, ""},
        {"MSI package", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", std::nullopt, ""},
        {"other ar archive", "!<arch>\nfoo.o/          ", std::nullopt, ""},
        {"ELF's prefix only",
         "\x7f"
         "EL",
         std::nullopt, ""},
        {"nothing", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto found = shell::find_installer(bytes_of(c.bytes));
        // ASSERT ends the test at the first wrong accept or refuse, so *c.kind below is only read
        // when a kind is expected.
        ASSERT_EQ(found.ok(), c.kind.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->kind, *c.kind) << c.name;
        EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), c.content) << c.name;
    }
}

TEST(Installer, CommandLinesByKind) {
    using Command = std::vector<std::string>;
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "quiet"),
              (Command{"/tmp/u/installer", "--quiet", "--update"}));
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "passive"),
              (Command{"/tmp/u/installer", "--passive", "--update"}));
    // basicUi adds no mode flag, while quiet and passive each add one. Every executable command
    // ends with --update.
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "basicUi"),
              (Command{"/tmp/u/installer", "--update"}));
    EXPECT_EQ(shell::installer_command(InstallerKind::DebianPackage, "/tmp/u/update.deb", "quiet"),
              (Command{"pkexec", "apt-get", "install", "--yes", "--quiet", "/tmp/u/update.deb"}));
}

TEST(Installer, IsWrittenIntoANewPrivateFolderUnderTheTemporaryOne) {
    TempFolder temp;
    setenv("TMPDIR", temp.path.c_str(), 1);
    const mode_t old_mask = umask(0);  // the modes hold whatever the umask
    auto elf = shell::write_installer({InstallerKind::Executable, {kElf.begin(), kElf.end()}});
    auto deb = shell::write_installer({InstallerKind::DebianPackage, {kDeb.begin(), kDeb.end()}});
    // The umask and TMPDIR are restored before any ASSERT, since a failing ASSERT returns early
    // and would leave them changed for later tests.
    umask(old_mask);
    unsetenv("TMPDIR");
    ASSERT_TRUE(elf) << elf.error().message;
    ASSERT_TRUE(deb) << deb.error().message;
    // Each write gets its own fresh folder, directly under TMPDIR, with mode 0700.
    EXPECT_NE(elf->parent_path(), deb->parent_path());
    for (const auto& path : {*elf, *deb}) {
        EXPECT_EQ(path.parent_path().parent_path(), temp.path);
        EXPECT_EQ(mode_of(path.parent_path()), 0700u) << path;
    }
    // Only the executable gets the execute bit, so 0700 against 0600 for the package.
    EXPECT_EQ(mode_of(*elf), 0700u);
    EXPECT_EQ(mode_of(*deb), 0600u);
    EXPECT_EQ(read_file(*elf), kElf);
    EXPECT_EQ(read_file(*deb), kDeb);

    // A TMPDIR that does not exist makes the write fail rather than creating the folder.
    setenv("TMPDIR", (temp.path / "missing").c_str(), 1);
    EXPECT_FALSE(shell::write_installer({InstallerKind::Executable, {kElf.begin(), kElf.end()}}));
    unsetenv("TMPDIR");
}

TEST(Installer, AProgramThatCannotStartIsAnError) {
    TempFolder temp;
    auto started = shell::start_detached({(temp.path / "no-such-installer").string(), "--update"});
    ASSERT_FALSE(started);
    // The error message names the program that could not start.
    EXPECT_NE(started.error().message.find("no-such-installer"), std::string::npos);
    write_file(temp.path / "not-executable", kElf);
    // A file that exists but lacks the execute bit fails, and so does an empty command.
    EXPECT_FALSE(shell::start_detached({(temp.path / "not-executable").string()}));
    EXPECT_FALSE(shell::start_detached({}));
}

}  // namespace
