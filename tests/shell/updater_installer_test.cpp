// The installer of an update on Linux: its kind by the bytes (archives whose headers lie
// included), the private folder it is written to, its command line, and its start under the
// supervisor: clean signals, a start again after a failed install, programs that are missing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "shell/update/linux_install.h"
#include "updater_fixture.h"

namespace {

using namespace updater_test;
using shell::InstallerKind;

// Views the string's bytes without copying, so the span lasts only as long as that string.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Builds a well-formed archive with libzip in a throwaway folder and returns its bytes.
// zip_source_buffer with freep 0 borrows each string, and files keeps them alive until zip_close
// writes them. EXPECT is used because ASSERT only works in functions returning void.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    TempFolder temp;
    auto path = temp.path / "a.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(archive);
    for (const auto& [name, bytes] : files) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), source, 0), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return read_file(path);
}

// A ZIP archive written by hand, so that its central directory can claim sizes the data does
// not have, list one entry's data many times or carry a wrong checksum. Entries are deflated
// into stored blocks, which lets a size claim differ from the data's.
struct HandEntry {
    std::string name;
    std::string data;
    std::optional<uint64_t> claimed_size;  // above 4 GiB - 2 it goes into a ZIP64 field
    size_t copies = 1;                     // entries "NAME.0" ... that share the one data
    // Flips the CRC's lowest bit in both headers, which then agree with each other but not with
    // the data.
    bool bad_crc = false;
};

// Bitwise reflected CRC-32 with the ZIP polynomial: per bit, shift right and XOR in 0xEDB88320
// when the bit shifted out was 1. 0 - (crc & 1) is all ones or all zeros, so the AND does that
// without a branch. Empty data gives ~0xFFFFFFFF, that is 0.
uint32_t crc32_of(std::string_view data) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Little-endian low 2 or 4 bytes of value; higher bits are dropped, hence put32(size >> 32) for
// the upper half of a ZIP64 size.
void put16(std::string& out, uint64_t value) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void put32(std::string& out, uint64_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Stored deflate blocks of at most 0xFFFF bytes: a header byte (1 for the final block, 0 before
// it), the length, its one's complement, then the raw bytes. Empty data still gets one final empty
// block. 70000 bytes give a 65535-byte block with header 0, then a 4465-byte block with header 1.
std::string deflated(std::string_view data) {
    std::string out;
    do {
        const size_t size = std::min<size_t>(data.size(), 0xFFFF);
        out.push_back(size == data.size() ? 1 : 0);  // the last block, or not
        put16(out, size), put16(out, ~size);
        out.append(data.substr(0, size));
        data.remove_prefix(size);
    } while (!data.empty());
    return out;
}

// Local headers always hold the real size; only central entries carry claimed_size, so a reader
// trusting the directory sees the claim. All copies point at one local offset: 400 copies of a 16
// MiB run list 6400 MiB, about 6.25 GiB, stored once.
std::string zip_by_hand(const std::vector<HandEntry>& entries) {
    std::string out, central;
    size_t listed = 0;
    for (const auto& entry : entries) {
        const uint32_t crc = crc32_of(entry.data) ^ (entry.bad_crc ? 1u : 0u);
        const size_t offset = out.size();
        const std::string packed = deflated(entry.data);
        put32(out, 0x04034b50);
        put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, packed.size()), put32(out, entry.data.size());
        put16(out, entry.name.size()), put16(out, 0);
        out += entry.name + packed;
        const uint64_t size = entry.claimed_size.value_or(entry.data.size());
        // Above 0xFFFFFFFE the plain field holds 0xFFFFFFFF, version needed becomes 45 and a
        // 12-byte extra field carries the size (id 1, length 8, 64-bit value). 0xFFFFFFFE itself
        // still fits the plain field.
        const bool zip64 = size > 0xFFFFFFFEu;
        for (size_t copy = 0; copy < entry.copies; ++copy, ++listed) {
            const std::string name =
                entry.copies == 1 ? entry.name : entry.name + "." + std::to_string(copy);
            put32(central, 0x02014b50);
            put16(central, 0x031e), put16(central, zip64 ? 45 : 20), put16(central, 0);
            put16(central, 8), put16(central, 0), put16(central, 0x21);
            put32(central, crc), put32(central, packed.size());
            put32(central, zip64 ? 0xFFFFFFFFu : size);
            put16(central, name.size()), put16(central, zip64 ? 12 : 0), put16(central, 0);
            put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
            central += name;
            if (zip64) {
                put16(central, 0x0001), put16(central, 8);
                put32(central, size), put32(central, size >> 32);
            }
        }
    }
    // The end record holds zero disk numbers, the listing count for this disk and in total, the
    // directory's size and offset, and an empty comment. put16 keeps 16 bits of listed, enough for
    // the 401 listings used here.
    const size_t central_offset = out.size();
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, listed), put16(out, listed);
    put32(out, central.size()), put32(out, central_offset), put16(out, 0);
    return out;
}

// A path stat cannot read gives 0, since the result is unchecked, and so fails the comparison.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The literal is split after \x7f so the hex escape does not take the E; the explicit length keeps
// the magic and the three bytes after it.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         "rest";
// An ar archive whose first member, debian-binary, holds "2.0" and a newline; its size field 4
// counts those bytes.
const std::string kDeb =
    "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

TEST(Installer, TheBytesTellTheKind) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<InstallerKind> kind;  // none: refused
        std::string content;                // of the installer found
    };
    // The over-the-bound installer holds only kDeb's bytes, so its refusal rests on the claim
    // alone. The 400 listings sharing a zero run with a bad checksum would pass through about 6.25
    // GiB if each were read whole.
    const std::vector<Case> cases = {
        {"ELF", kElf, InstallerKind::Executable, kElf},
        {"Debian package", kDeb, InstallerKind::DebianPackage, kDeb},
        {"ZIP with an ELF after a text", zip_of({{"README", "hi"}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        {"ZIP with a package", zip_of({{"dir/", ""}, {"dir/z.deb", kDeb}}),
         InstallerKind::DebianPackage, kDeb},
        {"ZIP without an installer", zip_of({{"README", "hi"}}), std::nullopt, ""},
        {"ZIP written by hand", zip_by_hand({{"README", "hi"}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        // Entries that are no installer are told by their first bytes and never read whole:
        // what their headers claim, or a checksum that fails at their end, does not matter.
        {"a text claiming 4 GiB, then the installer",
         zip_by_hand({{"README", "hi", uint64_t{0xFFFFFFFE}}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        {"a text claiming 2^62 bytes, then the installer",
         zip_by_hand({{"README", "hi", uint64_t{1} << 62}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        {"a text with a wrong checksum, then the installer",
         zip_by_hand({{"README", std::string(1 << 16, 'x'), {}, 1, true}, {"setup", kDeb}}),
         InstallerKind::DebianPackage, kDeb},
        {"400 entries sharing one 16 MiB run, then the installer",
         zip_by_hand({{"run", std::string(16 << 20, '\0'), {}, 400, true}, {"setup", kElf}}),
         InstallerKind::Executable, kElf},
        // An installer is unpacked only within the bound, whatever its headers claim.
        {"an installer claiming 4 GiB", zip_by_hand({{"setup", kElf, uint64_t{0xFFFFFFFE}}}),
         std::nullopt, ""},
        {"an installer claiming 2^62 bytes", zip_by_hand({{"setup", kElf, uint64_t{1} << 62}}),
         std::nullopt, ""},
        {"an installer claiming one byte over the bound",
         zip_by_hand({{"setup", kDeb, shell::kMaxUnpackedInstaller + 1}}), std::nullopt, ""},
        {"an installer with a wrong checksum", zip_by_hand({{"setup", kElf, {}, 1, true}}),
         std::nullopt, ""},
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
        // ASSERT stops at the first differing outcome, since the lines below dereference found and
        // c.kind.
        ASSERT_EQ(found.ok(), c.kind.has_value())
            << c.name << ": " << (found ? "found" : found.error().message);
        if (!found) continue;
        EXPECT_EQ(found->kind, *c.kind) << c.name;
        EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), c.content) << c.name;
    }
}

// Executables get --quiet, --passive or, for basicUi, no mode flag, with --update last. A package
// goes to apt-get through pkexec with --yes and --quiet before its path.
TEST(Installer, CommandLinesByKind) {
    using Command = std::vector<std::string>;
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "quiet"),
              (Command{"/tmp/u/installer", "--quiet", "--update"}));
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "passive"),
              (Command{"/tmp/u/installer", "--passive", "--update"}));
    EXPECT_EQ(shell::installer_command(InstallerKind::Executable, "/tmp/u/installer", "basicUi"),
              (Command{"/tmp/u/installer", "--update"}));
    EXPECT_EQ(shell::installer_command(InstallerKind::DebianPackage, "/tmp/u/update.deb", "quiet"),
              (Command{"pkexec", "apt-get", "install", "--yes", "--quiet", "/tmp/u/update.deb"}));
}

TEST(Installer, IsWrittenIntoANewPrivateFolderUnderTheTemporaryOne) {
    TempFolder temp;
    // TMPDIR aims the writes at this test's folder, and each new folder's parent is then checked
    // against it.
    setenv("TMPDIR", temp.path.c_str(), 1);
    const mode_t old_mask = umask(0);  // the modes hold whatever the umask
    auto elf = shell::write_installer({InstallerKind::Executable, {kElf.begin(), kElf.end()}});
    auto deb = shell::write_installer({InstallerKind::DebianPackage, {kDeb.begin(), kDeb.end()}});
    // umask and TMPDIR are process-wide, so both are restored before assertions that may return
    // early.
    umask(old_mask);
    unsetenv("TMPDIR");
    ASSERT_TRUE(elf) << elf.error().message;
    ASSERT_TRUE(deb) << deb.error().message;
    // Two writes make two different 0700 folders; only the executable gets an execute bit.
    EXPECT_NE(elf->parent_path(), deb->parent_path());
    for (const auto& path : {*elf, *deb}) {
        EXPECT_EQ(path.parent_path().parent_path(), temp.path);
        EXPECT_EQ(mode_of(path.parent_path()), 0700u) << path;
    }
    EXPECT_EQ(mode_of(*elf), 0700u);
    EXPECT_EQ(mode_of(*deb), 0600u);
    EXPECT_EQ(read_file(*elf), kElf);
    EXPECT_EQ(read_file(*deb), kDeb);

    // A TMPDIR naming a missing folder makes the write fail rather than the folder being made.
    setenv("TMPDIR", (temp.path / "missing").c_str(), 1);
    EXPECT_FALSE(shell::write_installer({InstallerKind::Executable, {kElf.begin(), kElf.end()}}));
    unsetenv("TMPDIR");
}

// The stand-in installer's records, the supervisor it ran under and what it started again.
class SupervisedInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        record_ = temp_.path / "installer.jsonl";
        setenv("ZANDREL_INSTALLER_RECORD", record_.c_str(), 1);
        setenv("ZANDREL_INSTALLER_MARKER", (temp_.path / "ended").c_str(), 1);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
    }
    void TearDown() override {
        for (const char* name : {"ZANDREL_INSTALLER_RECORD", "ZANDREL_INSTALLER_MARKER",
                                 "ZANDREL_INSTALLER_EXIT", "ZANDREL_SKIP_UPDATE"}) {
            unsetenv(name);
        }
        setenv("PATH", old_path_.c_str(), 1);
    }

    // The stand-in under these names in a folder that comes first on PATH.
    void put_on_path(const std::vector<std::string>& names) {
        // copy_file fails on an existing name, so a caller reusing this removes bin first; bin is
        // made even for an empty list.
        auto folder = temp_.path / "bin";
        fs::create_directories(folder);
        for (const auto& name : names) {
            fs::copy_file(ZANDREL_STANDIN_INSTALLER, folder / name);
            fs::permissions(folder / name, fs::perms::owner_all);
        }
        setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
    }

    // The records once there are `count` of them.
    std::vector<json> records(size_t count) {
        // Polls for about 20 s (400 times 50 ms), re-reading the whole file each time; a missing
        // file reads as empty. Parsing without exceptions turns a half-written line into a
        // discarded value instead of a throw. On timeout it returns what it has, so callers check
        // the size.
        std::vector<json> found;
        for (int i = 0; i < 400; ++i) {
            found.clear();
            std::istringstream lines(read_file(record_));
            for (std::string line; std::getline(lines, line);) {
                found.push_back(json::parse(line, nullptr, false));
            }
            if (found.size() >= count) break;
            std::this_thread::sleep_for(50ms);
        }
        return found;
    }

    // Whether a process has ended (a zombie of ours counts).
    static bool ended(int pid) {
        // The state letter follows the last ')' and a space; rfind copes with a ')' in the command
        // name. A reaped process, whose file is gone, counts as ended.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
    }
    static void wait_ended(int pid) {
        for (int i = 0; i < 400 && !ended(pid); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(ended(pid)) << "the supervisor " << pid << " still runs";
    }

    TempFolder temp_;
    fs::path record_;
    std::string old_path_;
};

TEST_F(SupervisedInstallTest, TheInstallerRunsUnderTheSupervisorWithDefaultSignals) {
    // What the program itself may have: SIGPIPE ignored, a signal blocked, a skip of its own.
    setenv("ZANDREL_SKIP_UPDATE", "0.3.15", 1);
    // The ignored SIGPIPE and blocked SIGUSR1 hold only around the start, showing what a program
    // in that state passes on.
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_action);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    auto started = shell::start_supervised(
        {{ZANDREL_STANDIN_INSTALLER, "--quiet", "--update"}, "", "0.3.16", "ZANDREL_SKIP_UPDATE"});
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_action, nullptr);
    ASSERT_TRUE(started) << started.error().message;

    // The installer must show none of it: no ignored or blocked signals, its own session, stdin on
    // /dev/null, no extra descriptors and no skip variable.
    auto got = records(1);
    ASSERT_EQ(got.size(), 1u) << "the installer left no record";
    EXPECT_EQ(got[0]["argv"], json({ZANDREL_STANDIN_INSTALLER, "--quiet", "--update"}));
    EXPECT_EQ(got[0]["ignored"], 0u);
    EXPECT_EQ(got[0]["blocked"], 0u);
    EXPECT_EQ(got[0]["own_session"], true);
    EXPECT_EQ(got[0]["stdin"], "/dev/null");
    EXPECT_EQ(got[0]["extra_fds"], 0);
    EXPECT_EQ(got[0]["skip"], nullptr);
    // Its parent is the supervisor, which outlives the program.
    EXPECT_NE(got[0]["ppid"], getpid());
    EXPECT_EQ(got[0]["parent"], "sh");
}

TEST_F(SupervisedInstallTest, AFailedInstallStartsTheProgramAgainOnceItHasEnded) {
    struct Case {
        int exit_code;  // of the installer; pkexec's 126 and 127 for a refusal
        bool again;
        const char* variable = "ZANDREL_SKIP_UPDATE";  // the one the stand-in records
    };
    // Exit 0 alone must not start the program again. The last case repeats exit 1 with an empty
    // variable name, so no skip variable is set.
    for (const auto& c :
         {Case{0, false}, Case{1, true}, Case{126, true}, Case{127, true}, Case{1, true, ""}}) {
        SCOPED_TRACE(std::to_string(c.exit_code) + " " + c.variable);
        fs::remove(record_);
        fs::remove(temp_.path / "ended");
        setenv("ZANDREL_INSTALLER_EXIT", std::to_string(c.exit_code).c_str(), 1);
        auto started = shell::start_supervised({{ZANDREL_STANDIN_INSTALLER, "--update"},
                                                ZANDREL_STANDIN_INSTALLER,
                                                "0.3.15",
                                                c.variable});
        ASSERT_TRUE(started) << started.error().message;
        auto got = records(1);
        ASSERT_GE(got.size(), 1u);
        // The installer's parent pid is the supervisor, whose end each case waits for.
        const int supervisor = got[0]["ppid"];
        // The program ends after the installer has started: its watch closes with it.
        write_file(temp_.path / "ended", "");
        // The marker is written before program_alive is released, so a restart that waited for the
        // program's end sees it, while the earlier installer did not.
        started->program_alive.reset();
        if (!c.again) {
            // Waiting for the supervisor first gives a wrong restart time to appear, so one record
            // afterwards means none came.
            wait_ended(supervisor);
            EXPECT_EQ(records(1).size(), 1u) << "started again after a good install";
            continue;
        }
        got = records(2);
        ASSERT_EQ(got.size(), 2u) << "not started again";
        EXPECT_EQ(got[0]["marker_seen"], false);
        EXPECT_EQ(got[1]["argv"], json({ZANDREL_STANDIN_INSTALLER}));
        // Told the version it is not to offer, in the variable asked for only.
        EXPECT_EQ(got[1]["skip"], *c.variable ? json("0.3.15") : json(nullptr));
        EXPECT_EQ(got[1]["marker_seen"], true) << "started again before the program ended";
        EXPECT_EQ(got[1]["stdin"], "/dev/null");
        EXPECT_EQ(got[1]["extra_fds"], 0);
        EXPECT_EQ(got[1]["ignored"], 0u);
        wait_ended(supervisor);
    }
}

TEST_F(SupervisedInstallTest, ThePackageGoesToAptGetThroughPkexecFoundOnPath) {
    put_on_path({"pkexec", "apt-get"});
    auto started = shell::start_supervised(
        {shell::installer_command(InstallerKind::DebianPackage, "/tmp/u/update.deb", "quiet"), "",
         "0.3.15", "ZANDREL_SKIP_UPDATE"});
    ASSERT_TRUE(started) << started.error().message;
    auto got = records(1);
    ASSERT_EQ(got.size(), 1u);
    // pkexec is named bare in the command; argv[0] arriving as the full path in bin shows it was
    // found on PATH. apt-get sits there too, because a start without it is refused.
    EXPECT_EQ(got[0]["argv"], json({(temp_.path / "bin" / "pkexec").string(), "apt-get", "install",
                                    "--yes", "--quiet", "/tmp/u/update.deb"}));
    EXPECT_EQ(got[0]["parent"], "sh");
}

TEST_F(SupervisedInstallTest, AProgramThatCannotStartIsAnErrorAndNothingStarts) {
    write_file(temp_.path / "not-executable", kElf);
    fs::create_directories(temp_.path / "empty");
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::string> on_path;  // of an otherwise empty PATH
        std::string named;                 // in the error
        std::string variable = "ZANDREL_SKIP_UPDATE";
    };
    // An empty command is reported as no installer. The last two cases must fail even though the
    // installer exists.
    const std::vector<Case> cases = {
        {"a missing installer",
         {(temp_.path / "no-such-installer").string(), "--update"},
         {},
         "no-such-installer"},
        {"a file that cannot run",
         {(temp_.path / "not-executable").string()},
         {},
         "not-executable"},
        {"no command", {}, {}, "no installer"},
        {"no pkexec", {"pkexec", "apt-get", "install", "x.deb"}, {"apt-get"}, "pkexec"},
        {"no apt-get", {"pkexec", "apt-get", "install", "x.deb"}, {"pkexec"}, "apt-get"},
        // The supervisor's export of it would fail, and with it the start again.
        {"a skip variable that is no name", {ZANDREL_STANDIN_INSTALLER}, {}, "A=B", "A=B"},
        {"a skip variable with a digit first", {ZANDREL_STANDIN_INSTALLER}, {}, "1X", "1X"},
    };
    for (const auto& c : cases) {
        // bin is rebuilt for each case and PATH names bin alone, so only the listed names are
        // found.
        fs::remove_all(temp_.path / "bin");
        put_on_path(c.on_path);
        setenv("PATH", (temp_.path / "bin").c_str(), 1);
        auto started =
            shell::start_supervised({c.command, ZANDREL_STANDIN_INSTALLER, "0.3.15", c.variable});
        ASSERT_FALSE(started) << c.name;
        EXPECT_NE(started.error().message.find(c.named), std::string::npos)
            << c.name << ": " << started.error().message;
    }
    // No record file after all cases means nothing ran.
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
