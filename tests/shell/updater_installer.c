// A stand-in update installer: appends one JSON line about how it was started to the file
// named by ZANDREL_INSTALLER_RECORD (its arguments, its session, its file's and folder's modes,
// its standard input and the descriptors it was left, its ignored and blocked signals, its
// parent and the version it was told to skip), then exits with ZANDREL_INSTALLER_EXIT (0).

#define _GNU_SOURCE
#include <dirent.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void json_string(FILE* out, const char* text) {
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

static unsigned mode_of(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0;
}

// Descriptors above standard error, the listing's own one aside.
static int extra_descriptors(void) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    for (struct dirent* entry; (entry = readdir(dir));) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++count;
    }
    closedir(dir);
    return count;
}

// A mask line of /proc/self/status ("SigIgn", "SigBlk") as a number.
static unsigned long long signal_mask(const char* name) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return ~0ull;
    char line[256];
    unsigned long long mask = ~0ull;
    const size_t length = strlen(name);
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            mask = strtoull(line + length + 1, NULL, 16);
        }
    }
    fclose(status);
    return mask;
}

static void parent_name(char* out, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)getppid());
    out[0] = '\0';
    FILE* comm = fopen(path, "r");
    if (!comm) return;
    if (fgets(out, (int)size, comm)) out[strcspn(out, "\n")] = '\0';
    fclose(comm);
}

int main(int argc, char** argv) {
    const char* exit_text = getenv("ZANDREL_INSTALLER_EXIT");
    const int code = exit_text ? atoi(exit_text) : 0;
    const char* record = getenv("ZANDREL_INSTALLER_RECORD");
    if (!record) return code;
    char exe[PATH_MAX] = "", folder[PATH_MAX], stdin_target[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    snprintf(folder, sizeof folder, "%s", exe);
    n = readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1);
    stdin_target[n > 0 ? n : 0] = '\0';

    const int extra = extra_descriptors();
    char parent[64];
    parent_name(parent, sizeof parent);
    const char* skip = getenv("ZANDREL_SKIP_UPDATE");
    const char* marker = getenv("ZANDREL_INSTALLER_MARKER");
    const int marker_seen = marker && access(marker, F_OK) == 0;
    FILE* out = fopen(record, "a");
    if (!out) return code;
    fputs("{\"argv\":[", out);
    for (int i = 0; i < argc; ++i) {
        if (i) fputc(',', out);
        json_string(out, argv[i]);
    }
    fputs("],\"exe\":", out);
    json_string(out, exe);
    fprintf(out, ",\"exe_mode\":%u,\"dir_mode\":%u,\"own_session\":%s,\"stdin\":", mode_of(exe),
            mode_of(dirname(folder)), getsid(0) == getpid() ? "true" : "false");
    json_string(out, stdin_target);
    // glibc's own signals 32 and 33 are left out: its posix_spawn hands them on ignored, no
    // program can change them, and glibc takes them back itself when it needs them.
    const unsigned long long glibc_own = 3ull << 31;
    fprintf(out,
            ",\"extra_fds\":%d,\"ignored\":%llu,\"blocked\":%llu,\"ppid\":%d,\"parent\":", extra,
            signal_mask("SigIgn") & ~glibc_own, signal_mask("SigBlk") & ~glibc_own, (int)getppid());
    json_string(out, parent);
    fputs(",\"skip\":", out);
    if (skip) {
        json_string(out, skip);
    } else {
        fputs("null", out);
    }
    fprintf(out, ",\"marker_seen\":%s}\n", marker_seen ? "true" : "false");
    fclose(out);
    return code;
}
