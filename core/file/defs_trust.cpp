/*
 * Keeps a list of keyed HMAC-SHA256 digests of definitions files, with the key and the list stored
 * as private files in the configuration folder. load_state reads that folder's key and list once
 * and reads them again whenever config_dir changes. Every public call runs it first.
 * defs_trust_known digests the given bytes and looks for them in the list. defs_trust_record and
 * defs_trust_start add entries through record and then rewrite the whole list with write_sums.
 * Both files are replaced through a synced temporary file that is renamed over the old one.
 * Without a folder, the key is random for the process and nothing is written.
 */
#include "core/file/defs_trust.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/base/state.h"
#include "core/text/text.h"

// ENTRIES_MAX caps the list; add_entry drops the oldest entry to make room.
enum { KEY_SIZE = 32, DIGEST_SIZE = 32, ENTRIES_MAX = 512 };

struct TrustEntry {
    char *path;
    unsigned char digest[DIGEST_SIZE];
};

// ready stays false until the first load_state. folder is compared with config_dir to notice a
// change of folder. Each entry's path is a heap copy owned here.
static struct {
    bool ready;
    char folder[CORE_PATH_MAX];  // the configuration folder the state is of
    unsigned char key[KEY_SIZE];
    bool have_key;
    TrustEntry *entries;
    int count;
} trust;

static void file_name(char *out, size_t size, const char *name)
{
    snprintf(out, size, "%s%s", trust.folder, name);
}

// getrandom may return fewer bytes than asked or be interrupted, so it is called until all 32
// bytes are filled. A zero or failed read gives false.
static bool random_key(unsigned char *key)
{
    size_t got = 0;
    while (got < KEY_SIZE) {
        ssize_t n = getrandom(key + got, KEY_SIZE - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

// Without a key this fails, so no bytes are ever known and nothing is recorded. An empty file is
// hashed from a non-null pointer with length zero.
static bool digest_of(const char *bytes, size_t size, unsigned char *out)
{
    if (!trust.have_key)
        return false;
    // the library is started as the transport starts it: without its exit handler
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, NULL);
    unsigned int length = 0;
    static const char nothing = 0;
    return HMAC(EVP_sha256(), trust.key, KEY_SIZE, (const unsigned char *)(size ? bytes : &nothing), size, out,
                &length) != NULL &&
           length == DIGEST_SIZE;
}

// Writes `size` bytes to `path` through a synced temporary file of mode
// 0600 in the same folder, renamed over it.
static bool write_private_file(const char *path, const void *bytes, size_t size)
{
    char temp[CORE_PATH_MAX + 32];
    // The process id in the name keeps two processes writing the same path from sharing one
    // temporary file.
    snprintf(temp, sizeof temp, "%s.%d.tmp", path, (int)getpid());
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open applies only to a newly created file and is reduced by the umask, so
    // it is set again here.
    fchmod(fd, 0600);
    const char *p = (const char *)bytes;
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    // Syncing before the rename means the name is only ever moved onto complete contents.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    // On any failure the temporary file is removed and the file at path keeps its old contents.
    if (!ok || rename(temp, path) != 0) {
        unlink(temp);
        return false;
    }
    return true;
}

static void forget_entries(void)
{
    for (int i = 0; i < trust.count; i++)
        free(trust.entries[i].path);
    free(trust.entries);
    trust.entries = NULL;
    trust.count = 0;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A path already listed keeps its place and takes the new digest. A new path goes at the end, so
// the list runs oldest first. Example: with 512 entries, entry 0 is freed, 511 are shifted down,
// and the new one becomes the 512th.
static void add_entry(const char *path, const unsigned char *digest)
{
    for (int i = 0; i < trust.count; i++)
        if (!strcmp(trust.entries[i].path, path)) {
            memcpy(trust.entries[i].digest, digest, DIGEST_SIZE);
            return;
        }
    char *copy = strdup(path);
    if (!copy)
        return;
    if (trust.count == ENTRIES_MAX) {  // the oldest goes
        free(trust.entries[0].path);
        memmove(trust.entries, trust.entries + 1, sizeof(TrustEntry) * (ENTRIES_MAX - 1));
        trust.count--;
    }
    TrustEntry *grown = (TrustEntry *)realloc(trust.entries, sizeof(TrustEntry) * (size_t)(trust.count + 1));
    if (!grown) {
        free(copy);
        return;
    }
    trust.entries = grown;
    trust.entries[trust.count].path = copy;
    memcpy(trust.entries[trust.count].digest, digest, DIGEST_SIZE);
    trust.count++;
}

// A usable line is 64 lowercase hex digits, a space and a non-empty path. Other lines, including
// ones with uppercase hex, are skipped. When a path appears twice, the later line's digest wins.
static void read_sums(void)
{
    char path[CORE_PATH_MAX + 32];
    file_name(path, sizeof path, "definitions.sums");
    FILE *f = fopen(path, "rb");
    if (!f)
        return;
    char line[CORE_PATH_MAX + 2 * DIGEST_SIZE + 8];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = 0;
        if (n < 2 * DIGEST_SIZE + 2 || line[2 * DIGEST_SIZE] != ' ')
            continue;
        unsigned char digest[DIGEST_SIZE];
        bool ok = true;
        for (int i = 0; i < DIGEST_SIZE && ok; i++) {
            int high = hex_value(line[2 * i]), low = hex_value(line[2 * i + 1]);
            ok = high >= 0 && low >= 0;
            digest[i] = (unsigned char)(high * 16 + low);
        }
        if (ok)
            add_entry(line + 2 * DIGEST_SIZE + 1, digest);
    }
    fclose(f);
}

// Each line takes 64 hex digits, a space, the path and a line feed. The extra byte holds the
// terminator that the last sprintf writes. With no folder, the list stays in memory.
static void write_sums(void)
{
    if (!trust.folder[0])
        return;
    size_t size = 0;
    for (int i = 0; i < trust.count; i++)
        size += 2 * DIGEST_SIZE + 2 + strlen(trust.entries[i].path);
    char *text = (char *)malloc(size + 1);
    if (!text)
        return;
    char *p = text;
    for (int i = 0; i < trust.count; i++) {
        for (int k = 0; k < DIGEST_SIZE; k++)
            p += sprintf(p, "%02x", trust.entries[i].digest[k]);
        p += sprintf(p, " %s\n", trust.entries[i].path);
    }
    char path[CORE_PATH_MAX + 32];
    file_name(path, sizeof path, "definitions.sums");
    write_private_file(path, text, (size_t)(p - text));
    free(text);
}

// Reads the key; with `create`, makes one where there is none (or where the
// file is not one), which every digest kept so far then no longer matches.
// True when a new key was made.
static bool read_key(bool create)
{
    char path[CORE_PATH_MAX + 32];
    file_name(path, sizeof path, "definitions.key");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, trust.key, KEY_SIZE);
        char extra;
        // The key counts only if the file holds exactly 32 bytes, no more and no fewer.
        bool whole = n == KEY_SIZE && read(fd, &extra, 1) == 0;
        fchmod(fd, 0600);
        close(fd);
        if (whole) {
            trust.have_key = true;
            return false;
        }
    }
    if (!create || !random_key(trust.key))
        return false;
    if (!write_private_file(path, trust.key, KEY_SIZE))
        return false;
    trust.have_key = true;
    // Digests made under an older key can never match again, so the list is emptied and the file
    // rewritten empty.
    forget_entries();
    write_sums();
    return true;
}

// The state of the current configuration folder, read once; true when this
// made its key.
static bool load_state(bool create)
{
    // State is reloaded on the first call and whenever config_dir names another folder. Entries
    // from the previous folder are dropped.
    if (!trust.ready || strcmp(trust.folder, config_dir) != 0) {
        forget_entries();
        trust.have_key = false;
        copy_limited(trust.folder, config_dir, CORE_PATH_MAX - 1);
        trust.ready = true;
        if (!trust.folder[0]) {
            trust.have_key = random_key(trust.key);  // for this process only
            return false;
        }
        read_key(false);
        if (trust.have_key)
            read_sums();
    }
    // Only recording and starting create a key. defs_trust_known never does, so a folder without a
    // key knows no files.
    if (!trust.have_key && create && trust.folder[0]) {
        if (read_key(true))
            return true;
        // a folder that cannot keep a key: this process's own, as without one
        trust.have_key = random_key(trust.key);
    }
    return false;
}

// If realpath fails, for example because the file is missing, the path is kept as given.
static void canonical_path(const char *path, char *out)
{
    char resolved[PATH_MAX];
    copy_limited(out, realpath(path, resolved) ? resolved : path, CORE_PATH_MAX - 1);
}

// Only the digest is compared, not the path, so the bytes match a recorded file of any name.
bool defs_trust_known(const char *bytes, size_t size)
{
    load_state(false);
    unsigned char digest[DIGEST_SIZE];
    if (!digest_of(bytes, size, digest))
        return false;
    for (int i = 0; i < trust.count; i++)
        if (CRYPTO_memcmp(trust.entries[i].digest, digest, DIGEST_SIZE) == 0)
            return true;
    return false;
}

static void record(const char *path, const char *bytes, size_t size)
{
    unsigned char digest[DIGEST_SIZE];
    if (!digest_of(bytes, size, digest))
        return;
    char canonical[CORE_PATH_MAX];
    canonical_path(path, canonical);
    add_entry(canonical, digest);
}

void defs_trust_record(const char *path, const char *bytes, size_t size)
{
    // A key is made first when needed, so the digest can be recorded.
    load_state(true);
    record(path, bytes, size);
    write_sums();
}

// Reads a whole file for adopting it; false when it cannot.
static bool adopt_file(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    char *bytes = NULL;
    size_t size = 0, capacity = 0;
    bool ok = true;
    for (;;) {
        if (size == capacity) {
            capacity = capacity ? capacity * 2 : 8192;
            char *grown = (char *)realloc(bytes, capacity);
            if (!grown) {
                ok = false;
                break;
            }
            bytes = grown;
        }
        size_t n = fread(bytes + size, 1, capacity - size, f);
        size += n;
        if (n == 0) {
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    if (ok)
        record(path, bytes, size);
    free(bytes);
    return ok;
}

// Hidden names and the bare name ".wdl" are rejected. "a.wdl" passes.
static bool wdl_name(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && name[0] != '.' && !strcmp(name + n - 4, ".wdl");
}

void defs_trust_start(const char *start_file)
{
    // Only the start that makes the folder's key adopts files, so this happens once for each key.
    if (!config_dir[0] || !load_state(true))
        return;
    if (DIR *d = opendir(config_dir)) {
        while (struct dirent *e = readdir(d)) {
            if (!wdl_name(e->d_name))
                continue;
            char path[CORE_PATH_MAX + 256];
            snprintf(path, sizeof path, "%s%s", config_dir, e->d_name);
            struct stat st;
            // stat follows links, and only regular files are adopted.
            if (stat(path, &st) == 0 && S_ISREG(st.st_mode))
                adopt_file(path);
        }
        closedir(d);
    }
    if (start_file && *start_file)
        adopt_file(start_file);
    // record does not write the list, so it is written once after all files are adopted.
    write_sums();
}
