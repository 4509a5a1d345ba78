// The known-hosts reader: a file from the fuzzer looked up, then an entry
// stored into it: the stored fingerprint must be found afterwards.
#include <stdint.h>
#include <stdlib.h>

#include "net/known_hosts.h"
#include "support/fuzz_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_write_file("known_hosts", data, size);
    const std::string &folder = fuzz_folder();
    known_hosts_lookup(folder, "mud.example.org:4000");
    known_hosts_lookup(folder, "");
    const std::string fingerprint = "SHA256:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    if (!known_hosts_store(folder, "mud.example.org:4000", fingerprint))
        abort();
    if (known_hosts_lookup(folder, "mud.example.org:4000") != fingerprint)
        abort();
    return 0;
}
