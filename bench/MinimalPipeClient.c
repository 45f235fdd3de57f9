/* The yardstick of the control switch: the least a client of the program's
 * pipe does. It connects to the pipe's socket under the platform root,
 * checks that the other end belongs to root or to itself, sends its one
 * request as a message (a 4-byte little-endian length and the bytes), reads
 * the reply message and prints it. Exit 0 with a reply, 2 without one. */

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int whole(int fd, char* data, size_t size, int writing)
{
    while (size > 0) {
        ssize_t n = writing ? write(fd, data, size) : read(fd, data, size);
        if (n <= 0)
            return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static void littleEndian(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = (unsigned char)(value >> (8 * i));
}

int main(int argc, char** argv)
{
    const char* request = argc > 1 ? argv[1] : "VERSION";
    const char* root = getenv("ZR_PLATFORM_ROOT");
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s/pipe/zrclient", root ? root : "");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        puts("ERROR: no client is running");
        return 2;
    }
    struct ucred peer;
    socklen_t peerSize = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || (peer.uid != 0 && peer.uid != getuid()))
        return 2;
    const size_t length = strlen(request);
    unsigned char header[4];
    littleEndian(header, (uint32_t)length);
    if (!whole(fd, (char*)header, 4, 1) || !whole(fd, (char*)request, length, 1) || !whole(fd, (char*)header, 4, 0))
        return 2;
    const uint32_t replyLength =
        header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 | (uint32_t)header[3] << 24;
    if (replyLength > 16u * 1024 * 1024)
        return 2;
    char* reply = malloc(replyLength + 1);
    if (!reply || !whole(fd, reply, replyLength, 0))
        return 2;
    reply[replyLength] = 0;
    puts(reply);
    free(reply);
    close(fd);
    return 0;
}
