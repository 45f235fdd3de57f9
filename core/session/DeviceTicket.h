#pragma once
// The driver link's answer, given once where a server's message for a device
// enters the client, to "does the driver have this device?"; it travels with
// the message to the driver link's transmit side, which trusts it.
//
// A device that has its local address is named by that address and the
// address's generation: the transmit side only compares the generation with
// the one its table holds, so a device whose address was released while its
// traffic was queued (and an address since given to another device) is never
// written to. A device whose bind answer is still on its way has no address
// yet: its ticket says so, and the transmit side looks up the address that
// the answer, ahead of the message in the queue, has given it (as it does
// for the driver link's own messages for a device, which nobody checked).

#include <cstdint>

struct DeviceTicket {
    enum class Kind : uint8_t {
        Lacking, // the driver has no such device: the message is dropped
        Mapped,  // the device has localAddress, in its generation
        Pending, // looked up by the transmit side: the bind answer is ahead
    };

    Kind kind = Kind::Lacking;
    uint8_t localAddress = 0;
    uint32_t generation = 0;

    static DeviceTicket mapped(uint8_t localAddress, uint32_t generation)
    {
        return DeviceTicket{Kind::Mapped, localAddress, generation};
    }
    static DeviceTicket pending() { return DeviceTicket{Kind::Pending, 0, 0}; }
    // The refusal of a message of this type for the device, logged once.
    static DeviceTicket refuse(uint8_t type, uint32_t serverAddress, uint16_t connectionId);

    explicit operator bool() const { return kind != Kind::Lacking; }
};
