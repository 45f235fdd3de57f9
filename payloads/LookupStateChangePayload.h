#pragma once
// A server found by a lookup service, handed to the connection manager with
// a new, unconnected transport.
//
// The payload and its copies share one hand-over slot for the transport:
// the handler takes the transport out once (later takers get null), and if
// no one takes it, for example because the event is dropped at shutdown, the
// last copy to go deletes it. So the transport is neither leaked nor freed
// twice, however often the payload is copied.
//
// The payload does not know the transport's class (it sits below the
// transports): the poster's call, which does, records how to delete it.

#include <wx/object.h>
#include <wx/string.h>

#include <memory>

class Transport;
class LookupService;

class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload();
    ~LookupStateChangePayload() override;
    LookupStateChangePayload(const LookupStateChangePayload& other);
    LookupStateChangePayload& operator=(const LookupStateChangePayload& other);

    // Poster: gives the transport into the slot that this object and its
    // copies share, replacing (and deleting) one given earlier.
    template <class T>
    void setTransport(std::unique_ptr<T> transport)
    {
        T* object = transport.release();
        give(object, object ? &destroyAs<T> : nullptr);
    }
    // Handler: takes ownership; null when there is none or it was taken.
    template <class T = Transport>
    std::unique_ptr<T> takeTransport()
    {
        return std::unique_ptr<T>(take());
    }
    // The transport while it is still in the slot, for inspection only.
    Transport* transport() const;

    LookupService* service = nullptr; // the poster, for identification only
    wxString name;                    // the name of the server's connection
    bool chosenByUser = false;        // the service hands over only servers the user chose

private:
    using Destroy = void (*)(Transport*);
    template <class T>
    static void destroyAs(Transport* object)
    {
        delete static_cast<T*>(object);
    }
    void give(Transport* object, Destroy destroy);
    Transport* take();

    struct Slot;
    std::shared_ptr<Slot> slot;
};
