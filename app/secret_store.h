// Where the passwords of saved servers are kept: the desktop's secret store
// (the Secret Service, through libsecret) when one answers on the session
// bus; only when none does, passwords.ini in the configuration folder,
// readable and writable by the user alone. Never in profiles.ini.
#pragma once

#include <string>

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
// The password of the named server ("" when none is kept).
std::string secret_load(const std::string &config_folder, const std::string &server);
// The path of the file used without a Secret Service.
std::string secret_file_path(const std::string &config_folder);
