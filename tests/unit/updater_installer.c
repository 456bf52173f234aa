// A stand-in update installer: appends one JSON line about how it was started to the file
// named by ZANDREL_INSTALLER_RECORD (its arguments, its session, its file's and folder's modes,
// its standard input and the descriptors it was left), then exits 0.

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

int main(int argc, char** argv) {
    const char* record = getenv("ZANDREL_INSTALLER_RECORD");
    if (!record) return 0;
    char exe[PATH_MAX] = "", folder[PATH_MAX], stdin_target[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    snprintf(folder, sizeof folder, "%s", exe);
    n = readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1);
    stdin_target[n > 0 ? n : 0] = '\0';

    const int extra = extra_descriptors();
    FILE* out = fopen(record, "a");
    if (!out) return 0;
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
    fprintf(out, ",\"extra_fds\":%d}\n", extra);
    fclose(out);
    return 0;
}
