/*
 * Draws bytes from the kernel's random source and returns them as lower-case hex, two characters a
 * byte, wiping the raw bytes before it returns.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <vector>

#include <sys/random.h>

#include <openssl/crypto.h>

namespace qpos {

platform::SystemResult<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // A call may deliver fewer bytes than asked, so each one continues where the last stopped.
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, hence EIO.
            int err = n < 0 ? errno : EIO;
            OPENSSL_cleanse(raw.data(), raw.size());
            return std::unexpected(platform::system_error("getrandom", err));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char b : raw) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return text;
}

}  // namespace qpos
