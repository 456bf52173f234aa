/*
 * Checks read_file and replace_file on real files in a fresh temporary folder for each test. Reads
 * give bytes or an error value; replace_file swaps the whole content while keeping the file's
 * mode, writes through links into their targets, clears a stale ".tmp" beside the file, and in a
 * folder that takes no new files rewrites a writable file in place. SetUp makes the folder and
 * TearDown restores owner permissions before removing it, so a test that drops permissions still
 * cleans up.
 */
#include "shell/core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace shell {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, so the string then holds the created
        // folder's name.
        std::string pattern = (fs::temp_directory_path() / "zandrel-files-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code error;
        // Owner rwx is added back to the folder and each entry, because a folder left at 0555
        // would make remove_all fail; the error_code overloads keep teardown from throwing.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        for (auto& entry : fs::recursive_directory_iterator(dir, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(dir, error);
    }
    void put(const fs::path& path, std::string_view text) {
        // Binary mode writes embedded NUL bytes as they are; the temporary stream flushes and
        // closes at the end of the statement.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string text_of(const fs::path& path) {
        auto bytes = read_file(path);
        // The error message is returned inline in angle brackets, so a failed comparison shows why
        // the read failed.
        return bytes ? *bytes : "<" + bytes.error().message + ">";
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        // Masking with 07777 keeps the permission and set-id/sticky bits and drops the file type;
        // a failed stat gives 0.
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // The folder's names, so a test sees every temporary file left behind.
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
        // directory_iterator has no defined order, so names are sorted before comparing.
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(Files, ReadsRegularFilesOnlyWithErrorsAsValues) {
    // The length is given explicitly, so the NUL in the middle is kept and read back.
    put(dir / "a", std::string("x\0y", 3));
    EXPECT_EQ(text_of(dir / "a"), std::string("x\0y", 3));
    put(dir / "empty", "");
    EXPECT_EQ(text_of(dir / "empty"), "");

    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A missing path, a folder and a FIFO are all refused; opening the FIFO must not wait for a
    // writer.
    for (const char* name : {"missing", "folder", "fifo"}) {
        auto bytes = read_file(dir / name);
        EXPECT_FALSE(bytes) << name;  // and the FIFO did not block without a writer
    }
}

TEST_F(Files, ReplacesWholeFilesAndKeepsTheirMode) {
    auto path = dir / "settings.json";
    ASSERT_TRUE(replace_file(path, "first"));
    EXPECT_EQ(text_of(path), "first");

    // Each rewrite after a chmod must keep that mode (0600, then 0640), and no temporary file may
    // remain.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(text_of(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replace_file(path, "third"));
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names(dir), std::vector<std::string>{"settings.json"});
}

TEST_F(Files, WritesThroughALinkIntoTheTargetsFolder) {
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "config");
    put(dir / "real" / "settings.json", "old");
    ASSERT_EQ(chmod((dir / "real" / "settings.json").c_str(), 0600), 0);
    // The relative link resolves from the link's own folder to ../real.
    fs::create_symlink("../real/settings.json", dir / "config" / "settings.json");

    ASSERT_TRUE(replace_file(dir / "config" / "settings.json", "new"));
    // The link itself stays a link; the content and the 0600 mode land on the target, and neither
    // folder keeps a temporary file.
    EXPECT_TRUE(fs::is_symlink(dir / "config" / "settings.json"));
    EXPECT_EQ(text_of(dir / "real" / "settings.json"), "new");
    EXPECT_EQ(mode_of(dir / "real" / "settings.json"), 0600u);
    EXPECT_EQ(names(dir / "config"), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"settings.json"});

    // A dangling link makes its target.
    fs::create_symlink(dir / "real" / "later.json", dir / "config" / "later.json");
    // The absolute link points to a file that does not exist yet, and replacing through it creates
    // that file.
    ASSERT_TRUE(replace_file(dir / "config" / "later.json", "made"));
    EXPECT_EQ(text_of(dir / "real" / "later.json"), "made");

    // A link to itself cannot be resolved, so the replacement reports an error.
    fs::create_symlink("loop", dir / "config" / "loop");
    EXPECT_FALSE(replace_file(dir / "config" / "loop", "x"));
}

TEST_F(Files, ATemporaryFileOfAnEarlierCrashIsReplaced) {
    put(dir / "settings.json", "old");
    // A stale temporary under the name the replacement uses, the file name plus ".tmp", is
    // overwritten and leaves nothing behind.
    put(dir / "settings.json.tmp", "half of a wri");
    ASSERT_TRUE(replace_file(dir / "settings.json", "new"));
    EXPECT_EQ(text_of(dir / "settings.json"), "new");
    EXPECT_EQ(names(dir), std::vector<std::string>{"settings.json"});
    // A link planted under the temporary name is removed, not followed.
    put(dir / "elsewhere", "keep");
    // Had the link been followed, "elsewhere" would now hold the new text; the test expects it to
    // keep "keep".
    fs::create_symlink(dir / "elsewhere", dir / "settings.json.tmp");
    ASSERT_TRUE(replace_file(dir / "settings.json", "newer"));
    EXPECT_EQ(text_of(dir / "elsewhere"), "keep");
    EXPECT_EQ(text_of(dir / "settings.json"), "newer");
}

TEST_F(Files, AFolderInThePlaceOfTheFileIsAnError) {
    fs::create_directories(dir / "settings.json");
    // The folder is left in place and the call fails.
    EXPECT_FALSE(replace_file(dir / "settings.json", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
}

// Runs `body` as a user whom permissions bind (root is not bound by a folder's mode).
int as_unprivileged_user(const fs::path& dir, const std::function<int()>& body) {
    // A non-root user is already bound by modes, so the body runs in this process.
    if (geteuid() != 0) return body();
    constexpr uid_t kNobody = 65534;
    // Ownership goes to kNobody first so that, after dropping privileges, the child can still
    // chmod the folder and write the file; lchown changes links rather than their targets.
    for (auto& entry : fs::recursive_directory_iterator(dir))
        (void)lchown(entry.path().c_str(), kNobody, kNobody);
    (void)chown(dir.c_str(), kNobody, kNobody);
    pid_t child = fork();
    if (child == 0) {
        // The group is dropped before the user because after setuid the process may no longer
        // change its group; 99 marks a failed drop.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
        // The body's result becomes the exit status, so results must fit in 0–255; _exit skips the
        // parent's exit handlers in the child.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 98 stands for a child that ended by a signal rather than by exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(Files, AReadOnlyFolderWithAWritableFileIsRewrittenInPlace) {
    auto folder = dir / "config";
    fs::create_directories(folder);
    put(folder / "settings.json", "a longer old text");
    ASSERT_EQ(chmod((folder / "settings.json").c_str(), 0644), 0);
    int result = as_unprivileged_user(dir, [&] {
        // Each step has its own code (10, 11, 12) so a failure shows where; 0 is success.
        if (chmod(folder.c_str(), 0555) != 0) return 10;
        if (!replace_file(folder / "settings.json", "new")) return 11;
        // With the folder at 0555 no new file can be created, so a successful write of new.json
        // returns 12.
        if (!replace_file(folder / "new.json", "x")) return 0;  // no new file can be made there
        return 12;
    });
    EXPECT_EQ(result, 0);
    // The shorter "new" replaces the longer old text completely, so the rewrite in place must also
    // truncate.
    EXPECT_EQ(text_of(folder / "settings.json"), "new");
    EXPECT_EQ(names(folder), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace shell
