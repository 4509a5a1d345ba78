// The known_hosts file: certificate fingerprints the user chose to trust
// always, one "host:port FINGERPRINT" line per server.
#pragma once

#include <string>

// The fingerprint stored for key (host + ":" + port), or "" when the file is
// missing, unreadable or has no entry for it.
std::string known_hosts_lookup(const std::string &config_dir, const std::string &key);

// Replaces the entry for key (or adds it) at the end of the file, writing a
// temporary file first and moving it over the old one. Returns true if the
// file was replaced; on false the old file is untouched.
bool known_hosts_store(const std::string &config_dir, const std::string &key,
                       const std::string &fingerprint);
