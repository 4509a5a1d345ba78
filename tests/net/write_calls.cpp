// What each send(2) call of the transport hands the kernel, for the tests
// of write boundaries: the test program is linked with --wrap=send, so every
// call goes through here to the real send and its accepted bytes are noted
// when they are for the socket being watched.
#include "write_calls.h"

#include <sys/socket.h>

#include <mutex>

namespace {

std::mutex mutex;
int watched = -1;
std::vector<std::string> calls;

}  // namespace

extern "C" ssize_t __real_send(int fd, const void *bytes, size_t length, int flags);

extern "C" ssize_t __wrap_send(int fd, const void *bytes, size_t length, int flags)
{
    ssize_t sent = __real_send(fd, bytes, length, flags);
    std::lock_guard<std::mutex> lock(mutex);
    if (fd == watched && fd >= 0 && sent > 0)
        calls.push_back(std::string(static_cast<const char *>(bytes), static_cast<size_t>(sent)));
    return sent;
}

void watch_writes(int fd)
{
    std::lock_guard<std::mutex> lock(mutex);
    watched = fd;
    calls.clear();
}

std::vector<std::string> watched_writes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}
