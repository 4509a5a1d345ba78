#include "app/store/server_file_name.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool kept_punctuation(unsigned char c) { return c == ',' || c == '-' || c == '.'; }

// The length of the well-formed UTF-8 character at text[at], or 0.
size_t utf8_length(const std::string &text, size_t at)
{
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > text.size())
        return 0;
    unsigned long code = n == 1 ? c : c & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// One letter or digit and the marks that belong to it, matched at a given
// offset; never matches inside bytes that are no UTF-8.
class LetterMatcher {
public:
    LetterMatcher()
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("[\\p{L}\\p{N}]\\p{M}*"), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (code_)
            data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~LetterMatcher()
    {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    // The length of the letter or digit (with its marks) at text[at], or 0.
    size_t at(const std::string &text, size_t at)
    {
        if (!code_ || !data_)
            return std::isalnum(static_cast<unsigned char>(text[at])) ? 1 : 0;
        int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                PCRE2_ANCHORED, data_, nullptr);
        if (found < 0)
            return 0;
        // The match must start at `at`: the matcher may step over bytes that
        // are no UTF-8 to find one.
        PCRE2_SIZE *range = pcre2_get_ovector_pointer(data_);
        return range[0] == at ? range[1] - range[0] : 0;
    }

private:
    pcre2_code *code_ = nullptr;
    pcre2_match_data *data_ = nullptr;
};

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Copies `from` to `to` through a synced temporary file in to's folder; a
// file that appears at `to` meanwhile is kept, not replaced.
bool copy_file_once(const std::string &from, const std::string &to)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    std::string temporary = to + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    size_t got;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        for (size_t done = 0; ok && done < got;) {
            ssize_t n = write(fd, buffer + done, got - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = fchmod(fd, 0644) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // link never replaces: a window that made the file first keeps it.
    ok = ok && (link(temporary.c_str(), to.c_str()) == 0 || (errno == EEXIST && is_file(to)));
    unlink(temporary.c_str());
    if (ok) {
        int folder = open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
    }
    return ok;
}

}  // namespace

std::string server_file_stem(const std::string &name)
{
    if (name.empty())
        return "mud";
    static LetterMatcher letters;
    std::string stem;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t letter = letters.at(name, i);
        if (letter > 0) {
            stem.append(name, i, letter);
            i += letter;
        } else if (kept_punctuation(c)) {
            stem += name[i++];
        } else {
            stem += '_';
            size_t n = utf8_length(name, i);
            i += n ? n : 1;
        }
    }
    return stem;
}

std::string server_file_stem_before(const std::string &name)
{
    std::string stem = name.empty() ? "mud" : name;
    for (char &c : stem) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (!((byte < 0x80 && std::isalnum(byte)) || kept_punctuation(byte)))
            c = '_';
    }
    return stem;
}

std::string server_definitions_file(const SavedServer &server, const std::string &config_folder)
{
    std::string path = server_definitions_path(server, config_folder);
    if (!server.deffile.empty() || is_file(path))
        return path;
    std::string before = config_folder + server_file_stem_before(server.name) + ".wdl";
    if (before == path || !is_file(before))
        return path;
    return copy_file_once(before, path) ? path : before;
}
