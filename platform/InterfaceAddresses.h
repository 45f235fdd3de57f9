#pragma once
// The adapter list that multicast discovery walks: every interface with its
// operational state and its IPv4 unicast addresses, in the system's order.
// Stands in for the adapter-address query of the Windows IP Helper: the Linux
// implementation reads getifaddrs and leaves loopback interfaces out; the
// caller applies its own skipping rules (state, Teredo, 127.0.0.1).
//
// Tests replace the list (or make the query fail) for the whole process with
// injectAdapters / injectFailure and restore the system's with clearInjection.

#include <netinet/in.h>

#include <string>
#include <vector>

namespace platform {

struct AdapterAddress {
    sockaddr_in address{};
    sockaddr_in netmask{};
};

struct AdapterInfo {
    std::string name;
    bool operationalUp = false; // administratively up and carrying traffic
    bool teredoTunnel = false;  // the IPv6-over-UDP tunnel (tunnel type 14)
    std::vector<AdapterAddress> ipv4;
};

class InterfaceAddresses {
public:
    // Fills the list; false (with a Winsock-style error code in *error) when
    // the system cannot give it.
    static bool listAdapters(std::vector<AdapterInfo>& out, int* error);

    static void injectAdapters(const std::vector<AdapterInfo>& adapters);
    static void injectFailure(int errorCode);
    static void clearInjection();

    // A convenience for building injected lists: "10.0.0.2" with prefix 24.
    static AdapterAddress makeAddress(const std::string& dotted, unsigned prefixLength);

private:
    static bool readSystemAdapters(std::vector<AdapterInfo>& out, int* error);
};

} // namespace platform
