// Where the passwords of saved servers are kept: the desktop's secret store
// (the Secret Service, through libsecret) when one answers on the session
// bus; only when none does, passwords.ini in the configuration folder,
// readable and writable by the user alone. Never in profiles.ini.
#pragma once

#include <cstddef>
#include <string>

// A password held in memory: never copied, and wiped when it goes.
class SecretText {
public:
    SecretText() = default;
    SecretText(SecretText &&other) noexcept : text_(other.text_), length_(other.length_)
    {
        other.text_ = nullptr;
        other.length_ = 0;
    }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(SecretText &&other) noexcept
    {
        if (this != &other) {
            clear();
            text_ = other.text_;
            length_ = other.length_;
            other.text_ = nullptr;
            other.length_ = 0;
        }
        return *this;
    }
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText() { clear(); }
    // False (and empty) when there was no memory for it.
    bool assign(const char *bytes, size_t length);
    void clear();
    const char *c_str() const { return text_ ? text_ : ""; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    char *text_ = nullptr;
    size_t length_ = 0;
};

enum SecretPlace { SECRET_PLACE_KEYRING, SECRET_PLACE_FILE };

// Asks the session bus whether a Secret Service answers.
SecretPlace secret_place(const std::string &config_folder);
// What the connect dialog says about it.
const char *secret_place_note(SecretPlace place);

// Keeps (an empty password: forgets) the password of the named server in
// the place that answers; the file never keeps one the keyring holds.
// False with `error` set when it could not be kept.
bool secret_save(const std::string &config_folder, const std::string &server, const std::string &password,
                 std::string &error);
// The password of the named server (empty when none is kept). The copies
// met on the way (the keyring's answer, the file's bytes) are wiped.
SecretText secret_load(const std::string &config_folder, const std::string &server);
// The path of the file used without a Secret Service.
std::string secret_file_path(const std::string &config_folder);
