/*
 * Keeps each saved server's password either in the desktop keyring through libsecret, matched by a
 * "server" attribute, or in passwords.ini under the configuration folder when no Secret Service
 * answers a lookup. secret_place probes the keyring with one lookup. secret_save then either
 * stores or clears the password in the keyring and removes any file copy, or goes through
 * file_put. file_put reads the file into a SecretFile, changes one entry and rewrites the whole
 * file through write_file. secret_load asks the keyring first and falls back to the file, and
 * buffers that held password bytes are wiped with explicit_bzero before they are freed.
 */
#include "app/store/secret_store.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Items are matched by the one string attribute "server"; the entry with a null name ends the
// attribute list and the remaining fields are left zero.
const SecretSchema kSchema = {
    "org.brackle.Brackle.Login",
    SECRET_SCHEMA_NONE,
    {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const char kNoServer[] = "";

// A lookup that fails (no session bus, no service on it) says nothing
// answers; one that finds nothing has an answer.
bool keyring_lookup(const std::string &server, SecretText *password)
{
    GError *error = nullptr;
    // The trailing nullptr ends the variadic list of attribute name and value pairs; a null result
    // with no error means no item matched.
    gchar *found = secret_password_lookup_sync(&kSchema, nullptr, &error, "server",
                                               server.empty() ? kNoServer : server.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    // With a null password the call is only a probe, as secret_place uses it; otherwise the
    // answer's bytes are copied by length into the SecretText.
    if (password && found)
        password->assign(found, std::strlen(found));
    if (found)
        secret_password_free(found);  // wipes it too
    return true;
}

// passwords.ini read into one buffer that is wiped when it goes; its
// entries are places in that buffer, so no password is copied to read it.
struct SecretFile {
    // A malloc'd copy of the file; size counts the bytes actually read, which can be fewer than
    // the stat size if reading stops early.
    char *bytes = nullptr;
    size_t size = 0;
    struct Entry {
        std::string section;
        // Points into bytes, or, after file_put changes an entry, into that function's string, so
        // it is valid only while that buffer lives; it is not NUL-terminated and length gives its
        // extent.
        const char *value;
        size_t length;
    };
    std::vector<Entry> entries;  // one per section with a password, in file order; the last one counts

    SecretFile() = default;
    // Copying is deleted because two copies would wipe and free the same buffer that the entries
    // point into.
    SecretFile(const SecretFile &) = delete;
    SecretFile &operator=(const SecretFile &) = delete;
    // Every byte read is zeroed before the buffer is freed, so the passwords do not stay in freed
    // heap memory.
    ~SecretFile()
    {
        if (bytes)
            explicit_bzero(bytes, size);
        std::free(bytes);
    }

    // A missing or unreadable file has no entries.
    void read(const std::string &path)
    {
        // O_CLOEXEC keeps the descriptor out of any program this process starts.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info;
        // The buffer is sized from fstat at open time; an empty file or a failed malloc leaves
        // bytes null and size 0, and parse then finds nothing.
        if (fstat(fd, &info) == 0 && info.st_size > 0 && (bytes = static_cast<char *>(std::malloc(info.st_size)))) {
            size_t want = static_cast<size_t>(info.st_size);
            // Reads until the stat size is reached: EINTR retries, while end of file or an error
            // stops early and keeps what was read so far.
            while (size < want) {
                ssize_t n = ::read(fd, bytes + size, want - size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                size += static_cast<size_t>(n);
            }
        }
        close(fd);
        // Parsing runs even when nothing was read, which leaves entries empty.
        parse();
    }

    // A linear search by exact section name; parse keeps one entry per section, so the first match
    // is the only one.
    Entry *find(const std::string &section)
    {
        for (Entry &entry : entries)
            if (entry.section == section)
                return &entry;
        return nullptr;
    }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Lines as the settings files have them: trimmed, "#" and ";" start a
    // comment, "[name]" a section, "key = value" a setting.
    void parse()
    {
        // Keys before any section header belong to the section with an empty name.
        std::string section;
        for (size_t start = 0; start < size;) {
            const char *line = bytes + start;
            // The search is bounded by size because the buffer has no terminating NUL.
            const char *end = static_cast<const char *>(std::memchr(line, '\n', size - start));
            if (!end)
                end = bytes + size;
            // The next line starts after the newline; for a last line without one this becomes
            // size + 1, which ends the loop.
            start = static_cast<size_t>(end - bytes) + 1;
            while (line < end && blank(*line))
                line++;
            while (end > line && blank(end[-1]))
                end--;
            // '#' and ';' only count at the start of the trimmed line, so one inside a value stays
            // part of the password.
            if (line == end || *line == '#' || *line == ';')
                continue;
            // Example: "[mud.example]" gives the section "mud.example", and "[]" gives the empty
            // section name.
            if (end - line >= 2 && *line == '[' && end[-1] == ']') {
                section.assign(line + 1, end - 1);
                continue;
            }
            // Splitting at the first '=' lets a password itself contain '='.
            const char *eq = static_cast<const char *>(std::memchr(line, '=', end - line));
            if (!eq)
                continue;
            const char *key_end = eq, *value = eq + 1;
            while (key_end > line && blank(key_end[-1]))
                key_end--;
            while (value < end && blank(*value))
                value++;
            // Only "password" keys are recorded, so any other key in the file is not written back
            // by write_file.
            if (std::string(line, key_end) != "password")
                continue;
            // Updating in place keeps the section at the position where it first appeared in the
            // file.
            if (Entry *entry = find(section)) {
                entry->value = value;
                entry->length = static_cast<size_t>(end - value);
            } else
                entries.push_back(Entry{section, value, static_cast<size_t>(end - value)});
        }
    }
};

// The file: one section per server with its "password", written whole
// through a temporary file that is the user's alone from its creation.
// The text is made in one buffer of its exact size and wiped after.
bool write_file(const std::string &path, const std::vector<SecretFile::Entry> &entries)
{
    // Example: section "a" with password "xyz" needs 1 + 3 + 14 = 18 bytes, since the fixed pieces
    // are 1, 11 and 2 bytes long.
    size_t size = 0;
    for (const SecretFile::Entry &entry : entries)
        if (entry.length > 0)
            size += entry.section.size() + entry.length + 14;  // "[" "]\npassword=" "\n\n"
    // malloc(0) is avoided; with no passwords left the file is rewritten empty, which is how the
    // last password is forgotten.
    char *text = static_cast<char *>(std::malloc(size ? size : 1));
    if (!text)
        return false;
    char *at = text;
    for (const SecretFile::Entry &entry : entries) {
        // Entries with an empty password are skipped, so saving an empty password drops that
        // server's section.
        if (entry.length == 0)
            continue;
        *at++ = '[';
        std::memcpy(at, entry.section.data(), entry.section.size());
        at += entry.section.size();
        std::memcpy(at, "]\npassword=", 11);
        at += 11;
        std::memcpy(at, entry.value, entry.length);
        at += entry.length;
        std::memcpy(at, "\n\n", 2);
        at += 2;
    }
    // The temporary file sits beside the target, so rename stays within one file system and
    // replaces passwords.ini in one step.
    std::string tmp = path + ".tmp";
    // Mode 0600 applies when the file is created, and O_NOFOLLOW refuses a symbolic link at the
    // temporary path.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0;  // an old temporary file keeps its mode otherwise
    size_t done = 0;
    // Loops over partial writes; a write that returns zero, or fails with anything but EINTR, ends
    // the loop with ok false.
    while (ok && done < size) {
        ssize_t n = write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data is synced before the rename, so the file is complete on disk when it takes the old
    // name.
    ok = ok && fsync(fd) == 0;
    // close runs whenever open succeeded, and a failing close also fails the write.
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    // The text is wiped before the outcome is checked, so neither path leaves a copy in memory.
    explicit_bzero(text, size);
    std::free(text);
    // On any failure the temporary file is removed and passwords.ini is left as it was.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Names and passwords are one line each in the file.
std::string one_line(const std::string &text)
{
    std::string out = text;
    // Each CR or LF becomes a space, so "a\nb" is stored and looked up as "a b"; saving and
    // loading both map names this way and so find the same section.
    for (char &c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// Rewrites the file only when the stored password would change; an empty password for a server
// that has no entry changes nothing.
bool file_put(const std::string &config_folder, const std::string &server, const std::string &password)
{
    std::string path = secret_file_path(config_folder);
    SecretFile file;
    file.read(path);
    std::string name = one_line(server);
    std::string kept = one_line(password);
    SecretFile::Entry *entry = file.find(name);
    // Example: a stored "abc" and a new "abc" match in both length and bytes, so no write happens.
    bool same = entry ? entry->length == kept.size() && std::memcmp(entry->value, kept.data(), kept.size()) == 0
                      : kept.empty();
    bool ok = true;
    if (!same) {
        if (entry) {
            // The entry now points into kept, which stays alive until write_file has copied its
            // bytes.
            entry->value = kept.data();
            entry->length = kept.size();
        } else
            file.entries.push_back(SecretFile::Entry{name, kept.data(), kept.size()});
        // The whole file is rebuilt from every entry, so other servers' passwords are carried over
        // from the bytes just read.
        ok = write_file(path, file.entries);
    }
    // kept is wiped whether or not anything was written.
    if (!kept.empty())
        explicit_bzero(&kept[0], kept.size());
    return ok;
}

}  // namespace

// The name is appended as is, so config_folder must already end with "/" for the file to land
// inside it.
std::string secret_file_path(const std::string &config_folder) { return config_folder + "passwords.ini"; }

// A probe that wants no password: any GError from the lookup means no Secret Service answered, and
// only then is the file used; the folder argument is not read.
SecretPlace secret_place(const std::string &)
{
    return keyring_lookup("", nullptr) ? SECRET_PLACE_KEYRING : SECRET_PLACE_FILE;
}

const char *secret_place_note(SecretPlace place)
{
    return place == SECRET_PLACE_KEYRING ? "The password is kept in the desktop's keyring."
                                         : "No keyring answered: the password is kept in a file only you can read.";
}

bool secret_save(const std::string &config_folder, const std::string &server, const std::string &password,
                 std::string &error)
{
    // The keyring is probed again on each save instead of reusing an earlier answer.
    if (secret_place(config_folder) == SECRET_PLACE_KEYRING) {
        GError *failure = nullptr;
        std::string label = "Brackle: " + server;
        // An empty password clears the keyring item, and the comma expression runs the clear and
        // then yields whether it set no error; otherwise the password is stored in the default
        // collection under a label built from the server name.
        bool ok = password.empty()
                      ? (secret_password_clear_sync(&kSchema, nullptr, &failure, "server", server.c_str(), nullptr),
                         failure == nullptr)
                      : secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &failure, "server", server.c_str(),
                                                   nullptr);
        if (!ok) {
            // The keyring answered and refused (locked, a prompt dismissed):
            // the player's choice, not a reason to write the file instead.
            error = failure ? failure->message : "the keyring refused the password";
            if (failure)
                g_error_free(failure);
            return false;
        }
        // a copy kept while no keyring answered is no longer needed
        file_put(config_folder, server, "");
        return true;
    }
    if (!file_put(config_folder, server, password)) {
        error = "cannot write " + secret_file_path(config_folder) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

SecretText secret_load(const std::string &config_folder, const std::string &server)
{
    SecretText password;
    // A keyring that answers but holds nothing for this server still falls through to the file, so
    // a password kept there while no keyring answered is found.
    if (keyring_lookup(server, &password) && !password.empty())
        return password;
    SecretFile file;
    file.read(secret_file_path(config_folder));
    // The server name gets the same line-break mapping that file_put applied when it wrote the
    // entry.
    if (const SecretFile::Entry *entry = file.find(one_line(server)))
        password.assign(entry->value, entry->length);
    return password;
}

// Any previous text is wiped first, and a failed allocation leaves the object empty; the extra
// byte holds a NUL so c_str can be passed to C functions.
bool SecretText::assign(const char *bytes, size_t length)
{
    clear();
    text_ = static_cast<char *>(std::malloc(length + 1));
    if (!text_)
        return false;
    std::memcpy(text_, bytes, length);
    text_[length] = 0;
    length_ = length;
    return true;
}

void SecretText::clear()
{
    if (text_) {
        // Only the text bytes are wiped; the trailing NUL holds no secret.
        explicit_bzero(text_, length_);
        std::free(text_);
    }
    text_ = nullptr;
    length_ = 0;
}
