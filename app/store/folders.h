// Where the program keeps per-user files and where it finds the help file and
// the default files installed beside the executable. Every folder path ends
// with a separator, so a file path is the folder followed by the file name.
#pragma once

#include <string>

// The configuration folder, decided and created on the first call and fixed
// for the rest of the process.
std::string config_dir();

// The folder config_dir() would choose from the current environment:
// $BRACKLE_CONFIG if set, else $XDG_CONFIG_HOME or $HOME/.config plus
// "Brackle/", else "./". Creates nothing.
std::string choose_config_dir();

// Creates every folder along path; errors (existing folders included) are ignored.
void make_dirs(const std::string &path);

// The running executable's folder, or "./" when it cannot be found.
std::string program_dir();

// The first readable help file relative to the program's folder, or "".
std::string find_help_file();
std::string find_help_file_in(const std::string &program_folder);

// The folder of default files relative to the program's folder, or "".
std::string find_defaults_dir();
std::string find_defaults_dir_in(const std::string &program_folder);

// Copies the default files the configuration folder does not have yet.
void seed_config_dir();
// Copies every visible regular file of defaults_folder that target_folder
// lacks; existing files are never overwritten and errors are ignored.
void seed_folder(const std::string &defaults_folder, const std::string &target_folder);
