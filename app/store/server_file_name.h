// The definitions file a saved server uses when it names none of its own:
// one made from the server's name, distinct for names that differ in any
// letter or digit of any script.
#pragma once

#include "app/store/profiles.h"

#include <string>

// The name with every letter and digit of any script kept as it is (UTF-8,
// with the combining marks that follow it), ",", "-" and "." kept, and every
// other character (or byte that is no UTF-8) made one "_"; "mud" for an
// empty name. Letters, digits and marks are Unicode's general categories L,
// N and M as PCRE2's tables give them.
std::string server_file_stem(const std::string &name);

// The stem earlier versions made: every byte other than an ASCII letter,
// digit, ",", "-" or "." made "_".
std::string server_file_stem_before(const std::string &name);

// The definitions file to open for a server: server_definitions_path, except
// that a server without its own file whose file does not exist yet, while
// the one an earlier version named after it does, first gets a copy of that
// file (which stays for any other server that shares it). When the copy
// cannot be made the earlier file is used.
std::string server_definitions_file(const SavedServer &server, const std::string &config_folder);
