/*
 * Implements the libusb backend over emulated devices, with all bus state guarded by one mutex and
 * one condition variable that wakes event handlers and blocking reads. An emulated device pushes
 * IN bytes through its Port into a per-device chunk queue, and deliverIn copies them into waiting
 * asynchronous transfers; OUT data reaches the device's receive() outside the lock. Finished
 * transfers go to their context's completed queue, and their callbacks run only in
 * handleEventsTimeoutCompleted, so a transfer must be allocated, submitted, completed and called
 * back before it may be freed or resubmitted. Device records are shared by the plug table, device
 * references and transfer states, so a record can outlive its unplug.
 */
#include "device/virtualbus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kvq::usb {

namespace {

// Prints the misuse to stderr and aborts the process; used where the caller broke an ordering rule
// that has no error code to return.
[[noreturn]] void misuse(const char* what)
{
    std::fprintf(stderr, "virtual USB bus: %s\n", what);
    std::abort();
}

} // namespace

// One plugged device: its emulation, where it is attached, IN data waiting for a transfer and the
// transfers waiting on it. Shared ownership lets device references and transfer states keep it
// alive after unplug, where present turns false.
struct VirtualUsbBus::Physical {
    int id = 0;
    std::shared_ptr<VirtualDevice> device;
    VirtualAttachment where;
    bool present = true;
    bool denied = false;
    // The bytes of one send() call; offset counts what transfers have already taken, and
    // endsTransfer says whether draining the chunk finishes the transfer reading it, as a short
    // packet would.
    struct Chunk {
        QByteArray data;
        int offset = 0;
        bool endsTransfer = true;
    };
    std::deque<Chunk> in;
    // Submitted IN transfers in submission order; only the front one receives bytes.
    std::deque<libusb_transfer*> pendingIn;
    // OUT transfers the device has not yet accepted; they wait here until a time-out, cancel or
    // unplug ends them.
    std::deque<libusb_transfer*> pendingOut;
    // Owned by the record, so the raw Physical pointer inside the port stays valid for as long as
    // the port does.
    std::unique_ptr<Port> port;
};

// Stands behind a libusb_context pointer. completed holds transfers that are finished but not yet
// called back; interrupted is set by interruptEventHandler and consumed by one event-handling
// call.
struct VirtualUsbBus::Context {
    std::deque<libusb_transfer*> completed;
    bool interrupted = false;
};

// Stands behind a libusb_device pointer. Each device-list entry is a new reference with one count,
// and each open handle adds one; the last unref deletes it.
struct VirtualUsbBus::DeviceRef {
    Context* context = nullptr;
    std::shared_ptr<Physical> physical;
    int refs = 1;
};

// Stands behind a libusb_device_handle pointer and holds one count on its device reference until
// close.
struct VirtualUsbBus::Handle {
    DeviceRef* ref = nullptr;
    bool claimed = false;
};

// Bus bookkeeping for each transfer from allocTransfer to freeTransfer, keyed by the transfer's
// address. A completed transfer is no longer pending but stays in flight until just before its
// callback runs.
struct VirtualUsbBus::TransferState {
    bool inFlight = false; // submitted, callback not yet called
    bool pending = false;  // still waiting on the device
    // False for a zero time-out, which waits without limit; expire and the event wait skip such
    // transfers.
    bool hasDeadline = false;
    Clock::time_point deadline;
    Context* context = nullptr;
    std::shared_ptr<Physical> physical;
};

class VirtualUsbBus::Port final : public VirtualPort {
public:
    Port(VirtualUsbBus* bus, Physical* physical) : m_bus(bus), m_physical(physical) {}
    void send(const QByteArray& data, bool endsTransfer) override
    {
        // An empty chunk that ends a transfer is kept: it completes a waiting IN transfer with the
        // bytes it already holds, like a zero-length packet.
        if (data.isEmpty() && !endsTransfer)
            return;
        std::lock_guard<std::mutex> lock(m_bus->m_mutex);
        // After unplug, data from the device is dropped.
        if (!m_physical->present)
            return;
        m_physical->in.push_back({data, 0, endsTransfer});
        // Delivered at once, so a waiting transfer completes without an event-handling call having
        // to poll for it.
        m_bus->deliverIn(*m_physical);
        m_bus->m_changed.notify_all();
    }

private:
    VirtualUsbBus* m_bus;
    Physical* m_physical;
};

VirtualUsbBus::VirtualUsbBus() = default;

// Unplugs every device so each emulation gets detached(). The ids are copied first because unplug
// takes the lock itself and calls into the device.
VirtualUsbBus::~VirtualUsbBus()
{
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, device] : m_devices)
            ids.push_back(id);
    }
    for (int id : ids)
        unplug(id);
}

// Ids only increase, so the ordered map lists devices in plug order.
int VirtualUsbBus::plug(std::shared_ptr<VirtualDevice> device, const VirtualAttachment& where)
{
    VirtualPort* port = nullptr;
    int id = 0;
    std::vector<PlugCallback> watchers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = std::make_shared<Physical>();
        id = entry->id = m_nextId++;
        entry->device = device;
        entry->where = where;
        entry->port = std::make_unique<Port>(this, entry.get());
        port = entry->port.get();
        m_devices[id] = entry;
        // Watchers are copied and, like attached(), called after the lock is released, so they may
        // call back into the bus.
        watchers = m_watchers;
    }
    device->attached(port);
    for (const auto& watcher : watchers)
        watcher(true);
    return id;
}

// Returns an unowned pointer. The lock is released on return, so the pointer stays usable only
// while some shared pointer still holds the record.
VirtualUsbBus::Physical* VirtualUsbBus::physical(int id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : it->second.get();
}

void VirtualUsbBus::unplug(int id)
{
    std::shared_ptr<Physical> gone;
    std::vector<PlugCallback> watchers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_devices.find(id);
        if (it == m_devices.end())
            return;
        gone = it->second;
        m_devices.erase(it);
        // Cleared first, so from here on Port::send, open, claimInterface and submitTransfer all
        // see the device as gone.
        gone->present = false;
        // Pending transfers complete with NO_DEVICE; their callbacks still run only when their
        // context handles events.
        for (auto* list : {&gone->pendingIn, &gone->pendingOut}) {
            for (libusb_transfer* t : *list)
                complete(t, m_transfers[t], LIBUSB_TRANSFER_NO_DEVICE);
            list->clear();
        }
        // IN bytes nobody read are discarded along with the device.
        gone->in.clear();
        watchers = m_watchers;
    }
    // gone keeps the record alive through detached(), even when no device reference holds it.
    gone->device->detached();
    for (const auto& watcher : watchers)
        watcher(false);
}

void VirtualUsbBus::setAccessDenied(int id, bool denied)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_devices.find(id);
    if (it != m_devices.end())
        it->second->denied = denied;
}

bool VirtualUsbBus::isPlugged(int id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices.count(id) != 0;
}

int VirtualUsbBus::transfersInFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Also counts completed transfers whose callback has not yet run.
    return int(std::count_if(m_transfers.begin(), m_transfers.end(),
                             [](const auto& entry) { return entry.second.inFlight; }));
}

int VirtualUsbBus::inTransfersSubmitted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inSubmitted;
}

int VirtualUsbBus::openContexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_contexts.size());
}

// Called with the lock held.
void VirtualUsbBus::complete(libusb_transfer* transfer, TransferState& state, libusb_transfer_status status)
{
    state.pending = false;
    transfer->status = status;
    // The transfer stays inFlight here; handleEventsTimeoutCompleted clears that flag just before
    // it calls back.
    state.context->completed.push_back(transfer);
    m_changed.notify_all();
}

// Moves queued IN bytes into waiting transfers; called with the lock held.
void VirtualUsbBus::deliverIn(Physical& device)
{
    // Example: a 64-byte transfer and a 100-byte chunk. The first pass takes 64 bytes and
    // completes on a full buffer, leaving offset 64; the next transfer takes 36, drains the chunk
    // and, with endsTransfer set, completes holding 36 bytes.
    while (!device.pendingIn.empty() && !device.in.empty()) {
        libusb_transfer* t = device.pendingIn.front();
        Physical::Chunk& chunk = device.in.front();
        const int room = t->length - t->actual_length;
        const int take = std::min(room, chunk.data.size() - chunk.offset);
        std::memcpy(t->buffer + t->actual_length, chunk.data.constData() + chunk.offset, size_t(take));
        t->actual_length += take;
        chunk.offset += take;
        bool ends = t->actual_length == t->length;
        if (chunk.offset == chunk.data.size()) {
            // A drained chunk that does not end the transfer leaves it pending with its bytes, so
            // the next chunk continues filling it.
            ends = ends || chunk.endsTransfer;
            device.in.pop_front();
        }
        if (ends) {
            device.pendingIn.pop_front();
            complete(t, m_transfers[t], LIBUSB_TRANSFER_COMPLETED);
        }
    }
}

// Ends transfers whose time-out has passed; called with the lock held.
void VirtualUsbBus::expire(Clock::time_point now)
{
    // Walks the transfers of every context, not just the caller's.
    for (auto& [transfer, state] : m_transfers) {
        // pending is false once a transfer is completed, so a transfer already in a completed
        // queue is not timed out a second time.
        if (!state.pending || !state.hasDeadline || state.deadline > now)
            continue;
        auto& in = state.physical->pendingIn;
        auto& out = state.physical->pendingOut;
        in.erase(std::remove(in.begin(), in.end(), transfer), in.end());
        out.erase(std::remove(out.begin(), out.end(), transfer), out.end());
        complete(transfer, state, LIBUSB_TRANSFER_TIMED_OUT);
    }
}

int VirtualUsbBus::init(libusb_context** context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Owned by the bus; the libusb context pointer is the address of this record.
    m_contexts.push_back(std::make_unique<Context>());
    *context = reinterpret_cast<libusb_context*>(m_contexts.back().get());
    return 0;
}

void VirtualUsbBus::exit(libusb_context* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* ctx = reinterpret_cast<Context*>(context);
    // Aborts when a transfer of this context is still between submit and callback.
    for (const auto& [transfer, state] : m_transfers)
        if (state.inFlight && state.context == ctx)
            misuse("context released with a transfer in flight");
    m_contexts.erase(
        std::remove_if(m_contexts.begin(), m_contexts.end(), [ctx](const auto& c) { return c.get() == ctx; }),
        m_contexts.end());
}

ssize_t VirtualUsbBus::getDeviceList(libusb_context* context, libusb_device*** list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* ctx = reinterpret_cast<Context*>(context);
    // One extra slot holds the null terminator that freeDeviceList walks to.
    auto** out = new libusb_device*[m_devices.size() + 1];
    ssize_t n = 0;
    for (const auto& [id, device] : m_devices)
        out[n++] = reinterpret_cast<libusb_device*>(new DeviceRef{ctx, device, 1});
    out[n] = nullptr;
    *list = out;
    return n;
}

void VirtualUsbBus::freeDeviceList(libusb_device** list, int unrefDevices)
{
    if (!list)
        return;
    // Without unrefDevices only the array is freed; each entry's reference then stays until the
    // caller unrefs it.
    if (unrefDevices)
        for (libusb_device** d = list; *d; ++d)
            unrefDevice(*d);
    delete[] list;
}

int VirtualUsbBus::getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    const auto* ref = reinterpret_cast<DeviceRef*>(device);
    // Fields not set below stay zero.
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->idVendor = ref->physical->device->vendorId();
    descriptor->idProduct = ref->physical->device->productId();
    descriptor->bNumConfigurations = 1;
    return 0;
}

uint8_t VirtualUsbBus::getBusNumber(libusb_device* device)
{
    return reinterpret_cast<DeviceRef*>(device)->physical->where.bus;
}

int VirtualUsbBus::getPortNumbers(libusb_device* device, uint8_t* numbers, int length)
{
    const auto& ports = reinterpret_cast<DeviceRef*>(device)->physical->where.ports;
    // Empty ports yields zero. More ports than the caller's buffer holds yields
    // LIBUSB_ERROR_OVERFLOW and copies nothing.
    if (int(ports.size()) > length)
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(ports.begin(), ports.end(), numbers);
    return int(ports.size());
}

uint8_t VirtualUsbBus::getPortNumber(libusb_device* device)
{
    return reinterpret_cast<DeviceRef*>(device)->physical->where.portNumber;
}

uint8_t VirtualUsbBus::getDeviceAddress(libusb_device* device)
{
    return reinterpret_cast<DeviceRef*>(device)->physical->where.address;
}

int VirtualUsbBus::getDeviceSpeed(libusb_device* device)
{
    return reinterpret_cast<DeviceRef*>(device)->physical->device->speed();
}

libusb_device* VirtualUsbBus::refDevice(libusb_device* device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Presence is not checked; a reference keeps working on an unplugged record.
    ++reinterpret_cast<DeviceRef*>(device)->refs;
    return device;
}

void VirtualUsbBus::unrefDevice(libusb_device* device)
{
    // The last reference may own the emulated device; it is destroyed after
    // the bus lock is released, since a device takes locks of its own.
    std::shared_ptr<Physical> last;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* ref = reinterpret_cast<DeviceRef*>(device);
    // Aborts instead of deleting the reference twice.
    if (ref->refs <= 0)
        misuse("device unreferenced more often than referenced");
    if (--ref->refs == 0) {
        // last is declared before the lock guard, so it is destroyed after the guard has released
        // the lock.
        last = std::move(ref->physical);
        delete ref;
    }
}

int VirtualUsbBus::open(libusb_device* device, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* ref = reinterpret_cast<DeviceRef*>(device);
    // Checked before denied, so an unplugged device reports NO_DEVICE even when access is also
    // denied.
    if (!ref->physical->present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (ref->physical->denied)
        return LIBUSB_ERROR_ACCESS;
    // The handle's own count keeps the reference alive after the device list is freed with unref.
    ++ref->refs;
    *handle = reinterpret_cast<libusb_device_handle*>(new Handle{ref, false});
    m_openHandles.insert(*handle);
    return 0;
}

void VirtualUsbBus::close(libusb_device_handle* handle)
{
    DeviceRef* ref = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [transfer, state] : m_transfers)
            if (state.inFlight && transfer->dev_handle == handle)
                misuse("handle closed with a transfer in flight");
        // Forgotten before it is freed: a transfer freed later is checked
        // against this set, and an address used after delete is no key.
        m_openHandles.erase(handle);
        auto* h = reinterpret_cast<Handle*>(handle);
        ref = h->ref;
        delete h;
    }
    // Called outside the block because unrefDevice takes the lock itself and the mutex cannot be
    // locked twice on one thread.
    unrefDevice(reinterpret_cast<libusb_device*>(ref));
}

int VirtualUsbBus::setAutoDetachKernelDriver(libusb_device_handle*, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED; // no kernel drivers here, as on some real systems
}

int VirtualUsbBus::claimInterface(libusb_device_handle* handle, int number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* h = reinterpret_cast<Handle*>(handle);
    if (!h->ref->physical->present)
        return LIBUSB_ERROR_NO_DEVICE;
    // Only interface 0 exists.
    if (number != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    h->claimed = true;
    return 0;
}

int VirtualUsbBus::releaseInterface(libusb_device_handle* handle, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* h = reinterpret_cast<Handle*>(handle);
    // The interface is released even on an unplugged device, which still returns NO_DEVICE.
    h->claimed = false;
    return h->ref->physical->present ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

libusb_transfer* VirtualUsbBus::allocTransfer(int isoPackets)
{
    // Isochronous transfers are not supported and are reported as an allocation failure.
    if (isoPackets != 0)
        return nullptr;
    // calloc leaves the handle, buffer, flags and callback null or zero until the caller fills
    // them.
    auto* transfer = static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer)));
    if (!transfer)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers[transfer] = TransferState{};
    return transfer;
}

void VirtualUsbBus::freeTransfer(libusb_transfer* transfer)
{
    if (!transfer)
        return;
    TransferState gone; // released after the lock, like every device reference
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_transfers.find(transfer);
        if (it == m_transfers.end())
            misuse("freeing a transfer that was not allocated here");
        if (it->second.inFlight)
            misuse("freeing a transfer that is still in flight");
        // libusb logs the free in the handle's context, read through the
        // handle: after libusb_close() that is freed memory.
        if (transfer->dev_handle && !m_openHandles.count(transfer->dev_handle))
            misuse("freeing a transfer whose device handle is closed");
        gone = std::move(it->second);
        m_transfers.erase(it);
    }
    // With LIBUSB_TRANSFER_FREE_BUFFER set, the buffer is released with free, so it must come from
    // malloc-family memory.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        std::free(transfer->buffer);
    std::free(transfer);
}

int VirtualUsbBus::submitTransfer(libusb_transfer* transfer)
{
    std::shared_ptr<Physical> previous; // released after the lock
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto it = m_transfers.find(transfer);
    if (it == m_transfers.end())
        misuse("submitting a transfer that was not allocated here");
    TransferState& state = it->second;
    // Resubmission is allowed only after the bus has cleared inFlight, which happens just before
    // the callback runs.
    if (state.inFlight)
        return LIBUSB_ERROR_BUSY;
    // The transfer's dev_handle must come from open().
    auto* handle = reinterpret_cast<Handle*>(transfer->dev_handle);
    std::shared_ptr<Physical> device = handle->ref->physical;
    if (!device->present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    state.inFlight = true;
    state.pending = true;
    state.context = handle->ref->context;
    // The state may still hold the device of an earlier submission; swapping it out keeps that
    // record alive until previous is destroyed after the lock.
    previous = std::exchange(state.physical, device);
    // A time-out of zero means no deadline, and the deadline computed next is then ignored.
    state.hasDeadline = transfer->timeout != 0;
    state.deadline = Clock::now() + std::chrono::milliseconds(transfer->timeout);
    transfer->actual_length = 0;
    if (transfer->endpoint & LIBUSB_ENDPOINT_IN) {
        // Counted on every accepted IN submission and read by tests through inTransfersSubmitted.
        ++m_inSubmitted;
        device->pendingIn.push_back(transfer);
        // Bytes already queued are delivered at once, so an IN transfer can be complete before
        // submitTransfer returns; its callback still waits for event handling.
        deliverIn(*device);
        m_changed.notify_all();
        return 0;
    }
    // OUT: the device takes the bytes outside the lock, since it may answer at once.
    device->pendingOut.push_back(transfer);
    m_changed.notify_all(); // the event thread must learn of the new deadline
    const QByteArray data(reinterpret_cast<const char*>(transfer->buffer), transfer->length);
    lock.unlock();
    // receive may call send() on the port, which takes this lock, so calling it with the lock held
    // would deadlock.
    const bool accepted = device->device->receive(data);
    lock.lock();
    auto& out = device->pendingOut;
    // While the lock was released, unplug, expire or cancelTransfer may have finished the transfer
    // and taken it out of pendingOut. Acceptance completes it only if it is still there.
    const auto at = std::find(out.begin(), out.end(), transfer);
    if (at != out.end() && accepted) { // else: unplugged meanwhile, or stalled until the time-out
        out.erase(at);
        transfer->actual_length = transfer->length;
        complete(transfer, m_transfers[transfer], LIBUSB_TRANSFER_COMPLETED);
    }
    return 0;
}

int VirtualUsbBus::cancelTransfer(libusb_transfer* transfer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_transfers.find(transfer);
    // Only pending transfers can be cancelled; one that is completed but not yet called back
    // returns NOT_FOUND.
    if (it == m_transfers.end() || !it->second.pending)
        return LIBUSB_ERROR_NOT_FOUND;
    auto& in = it->second.physical->pendingIn;
    auto& out = it->second.physical->pendingOut;
    in.erase(std::remove(in.begin(), in.end(), transfer), in.end());
    out.erase(std::remove(out.begin(), out.end(), transfer), out.end());
    // The cancelled transfer's callback runs on the next event-handling call of its context.
    complete(transfer, it->second, LIBUSB_TRANSFER_CANCELLED);
    return 0;
}

int VirtualUsbBus::handleEventsTimeoutCompleted(libusb_context* context, timeval* timeout, int* completed)
{
    auto* ctx = reinterpret_cast<Context*>(context);
    // A null timeout waits up to 60 seconds, not without limit.
    const auto until = Clock::now() + std::chrono::seconds(timeout ? timeout->tv_sec : 60) +
                       std::chrono::microseconds(timeout ? timeout->tv_usec : 0);
    std::deque<libusb_transfer*> done;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Checked under the lock on each wake, so another thread setting *completed ends the
            // wait at the next notify or deadline.
            if (completed && *completed)
                return 0;
            const auto now = Clock::now();
            expire(now);
            // Completions take precedence over an interrupt; the interrupted flag then stays set
            // for the next call.
            if (!ctx->completed.empty())
                break;
            if (ctx->interrupted) {
                ctx->interrupted = false;
                return 0;
            }
            if (now >= until)
                return 0;
            // Wakes at the earliest deadline among this context's pending transfers, so their
            // time-outs fire on time even without a notify.
            auto wake = until;
            for (const auto& [transfer, state] : m_transfers)
                if (state.pending && state.hasDeadline && state.context == ctx)
                    wake = std::min(wake, state.deadline);
            m_changed.wait_until(lock, wake);
        }
        done.swap(ctx->completed);
        // From here on the owner may resubmit or free them, as in libusb.
        for (libusb_transfer* t : done)
            m_transfers[t].inFlight = false;
    }
    // Callbacks run without the lock so they may submit, cancel or free transfers, which all take
    // it.
    for (libusb_transfer* t : done)
        if (t->callback)
            t->callback(t);
    return 0;
}

void VirtualUsbBus::interruptEventHandler(libusb_context* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The notify wakes any waiting handler, which then returns 0 if nothing has completed.
    reinterpret_cast<Context*>(context)->interrupted = true;
    m_changed.notify_all();
}

int VirtualUsbBus::bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                int length, int* transferred, unsigned int timeout)
{
    auto* h = reinterpret_cast<Handle*>(handle);
    std::shared_ptr<Physical> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        device = h->ref->physical;
    }
    *transferred = 0;
    // OUT data goes straight to the device with no time-out handling: a refused write fails at
    // once with TIMEOUT and zero bytes sent.
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
        if (!device->present)
            return LIBUSB_ERROR_NO_DEVICE;
        const bool accepted =
            device->device->receive(QByteArray(reinterpret_cast<const char*>(data), length));
        *transferred = accepted ? length : 0;
        return accepted ? 0 : LIBUSB_ERROR_TIMEOUT;
    }
    // A zero time-out waits up to 60 seconds here.
    const auto until = Clock::now() + std::chrono::milliseconds(timeout == 0 ? 60000 : timeout);
    std::unique_lock<std::mutex> lock(m_mutex);
    int got = 0;
    for (;;) {
        if (!device->present) {
            *transferred = got;
            return LIBUSB_ERROR_NO_DEVICE;
        }
        // Queued bytes go to pending asynchronous IN transfers first; a synchronous read takes
        // chunks only while no such transfer is waiting.
        if (device->pendingIn.empty() && !device->in.empty()) {
            Physical::Chunk& chunk = device->in.front();
            const int take = std::min(length - got, chunk.data.size() - chunk.offset);
            std::memcpy(data + got, chunk.data.constData() + chunk.offset, size_t(take));
            got += take;
            chunk.offset += take;
            // Example: length 10, with a 4-byte chunk that does not end the transfer followed by a
            // 3-byte chunk that does. The first adds 4 and continues; the second drains at 7 and
            // returns 0 with 7 transferred.
            bool ends = got == length;
            if (chunk.offset == chunk.data.size()) {
                ends = ends || chunk.endsTransfer;
                device->in.pop_front();
            }
            if (ends) {
                *transferred = got;
                return 0;
            }
            continue;
        }
        // On time-out, the bytes already taken are reported through transferred; they are already
        // gone from the queue.
        if (Clock::now() >= until) {
            *transferred = got;
            return LIBUSB_ERROR_TIMEOUT;
        }
        m_changed.wait_until(lock, until);
    }
}

bool VirtualUsbBus::watchPlugEvents(PlugCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With plug events unavailable, the callback is not stored and false is returned.
    // setPlugEventsAvailable does not remove watchers already stored.
    if (!m_plugEvents)
        return false;
    // Each watcher is called with true on plug and false on unplug.
    m_watchers.push_back(std::move(callback));
    return true;
}

void VirtualUsbBus::setPlugEventsAvailable(bool available)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugEvents = available;
}

void VirtualUsbBus::stopWatchingPlugEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.clear();
}

} // namespace kvq::usb
