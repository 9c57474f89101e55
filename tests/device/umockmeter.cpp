#include "umockmeter.h"

#include <umockdev.h>

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include <linux/capability.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using kvq::usb::VirtualDevice;
using kvq::usb::VirtualPort;

namespace kvqtest {

namespace {

constexpr uint8_t kOutEndpoint = 0x01;
constexpr uint8_t kInEndpoint = 0x82;

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Device, configuration, interface 0 (vendor class) and its two bulk endpoints
// of 512-byte packets, as the sysfs "descriptors" file holds them.
std::vector<uint8_t> descriptors(uint16_t vendor, uint16_t product)
{
    std::vector<uint8_t> d = {0x12,
                              0x01,
                              0x00,
                              0x02,
                              0x00,
                              0x00,
                              0x00,
                              0x40,
                              uint8_t(vendor),
                              uint8_t(vendor >> 8),
                              uint8_t(product),
                              uint8_t(product >> 8),
                              0x00,
                              0x01,
                              0x01,
                              0x02,
                              0x03,
                              0x01};
    const std::vector<uint8_t> rest = {
        0x09, 0x02, 0x20,         0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration 1, 32 bytes in all
        0x09, 0x04, 0x00,         0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, // interface 0, two endpoints
        0x07, 0x05, kOutEndpoint, 0x02, 0x00, 0x02, 0x00,             // bulk OUT
        0x07, 0x05, kInEndpoint,  0x02, 0x00, 0x02, 0x00,             // bulk IN
    };
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
}

struct Urb {
    UMockdevIoctlClient* client;
    UMockdevIoctlData* urb;    // our reference to the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer; // its data buffer, resolved
    uint8_t endpoint;
    int length;
    std::vector<uint8_t> filled; // IN data so far
    int status = 0;
    int actual = 0;
};

} // namespace

struct UmockUsb::Node final : VirtualPort {
    std::shared_ptr<VirtualDevice> device;
    std::string syspath;
    std::string devnode;
    UMockdevIoctlBase* handler = nullptr;

    mutable std::mutex mutex;
    std::deque<std::pair<QByteArray, bool>> inQueue; // (bytes, ends with a short packet)
    std::deque<Urb> pendingIn;                       // bulk IN URBs waiting for data, oldest first
    std::deque<Urb> stalledOut;                      // bulk OUT URBs the device did not take
    std::deque<Urb> done;                            // ready to reap, in completion order
    bool gone = false;
    std::vector<std::string> unhandled;

    // VirtualPort: the device's IN data, on its own thread.
    void send(const QByteArray& data, bool endsTransfer) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return;
        // A copy of our own: a shared one would be let go inside Qt's library,
        // whose atomics ThreadSanitizer cannot see, and the emulator's later
        // free of the same bytes would look like a race.
        inQueue.emplace_back(QByteArray(data.constData(), data.size()), endsTransfer);
        pump();
    }

    // Fills the oldest IN URBs from the queue. A URB ends when it is full or
    // when the bytes of a transfer that ends with a short packet are all in.
    void pump()
    {
        while (!pendingIn.empty() && !inQueue.empty()) {
            Urb& urb = pendingIn.front();
            auto& [bytes, ends] = inQueue.front();
            const int take = std::min(urb.length - int(urb.filled.size()), int(bytes.size()));
            urb.filled.insert(urb.filled.end(), bytes.constData(), bytes.constData() + take);
            bytes.remove(0, take);
            bool finished = int(urb.filled.size()) == urb.length;
            if (bytes.isEmpty()) {
                finished = finished || ends;
                inQueue.pop_front();
            }
            if (finished) {
                urb.actual = int(urb.filled.size());
                done.push_back(std::move(urb));
                pendingIn.pop_front();
            }
        }
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<Node*>(self)->handle(client);
    }

    static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Node*>(self)->forget(client);
    }

    gboolean handle(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(caps->data) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            g_object_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: { // no kernel driver to disconnect: a plain claim
            // Each starts with the interface number (struct usbdevfs_disconnect_claim too).
            UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            const unsigned int interface = *reinterpret_cast<unsigned int*>(number->data);
            g_object_unref(number);
            if (isGone())
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            else if (interface != 0)
                umockdev_ioctl_client_complete(client, -1, EINVAL);
            else
                umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER: // no kernel driver holds the interface
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        case USBDEVFS_IOCTL: { // to an interface's kernel driver: there is none
            UMockdevIoctlData* call = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            const int code = reinterpret_cast<usbdevfs_ioctl*>(call->data)->ioctl_code;
            g_object_unref(call);
            if (code == int(USBDEVFS_CONNECT)) { // binds no driver, fine
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            if (code == int(USBDEVFS_DISCONNECT)) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            }
            return unhandledRequest(client, request);
        }
        case USBDEVFS_SUBMITURB:
            submit(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client, arg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            discard(client, arg);
            return TRUE;
        default:
            return unhandledRequest(client, request);
        }
    }

    gboolean unhandledRequest(UMockdevIoctlClient* client, gulong request)
    {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08lx", request);
        std::fprintf(stderr, "umockusb: %s: unhandled usbdevfs request %s\n", devnode.c_str(), text);
        {
            std::lock_guard<std::mutex> lock(mutex);
            unhandled.emplace_back(text);
        }
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }

    bool isGone() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return gone;
    }

    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
        const bool in = urb->endpoint == kInEndpoint;
        if (urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint != kOutEndpoint && !in) ||
            urb->buffer_length < 0) {
            g_object_unref(data);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                                gsize(urb->buffer_length), nullptr);
        Urb entry{client, data, buffer, urb->endpoint, urb->buffer_length, {}};
        g_object_ref(client);
        if (in) {
            std::lock_guard<std::mutex> lock(mutex);
            if (gone) {
                release(entry);
                umockdev_ioctl_client_complete(client, -1, ENODEV);
                return;
            }
            pendingIn.push_back(std::move(entry));
            pump();
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        if (isGone()) {
            release(entry);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        // Outside the lock: the device may answer at once through send().
        const bool taken =
            device->receive(QByteArray(reinterpret_cast<const char*>(buffer->data), urb->buffer_length));
        std::lock_guard<std::mutex> lock(mutex);
        if (taken) {
            entry.actual = entry.length;
            done.push_back(std::move(entry));
        } else {
            stalledOut.push_back(std::move(entry)); // until libusb's time-out discards it
        }
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto it = std::find_if(done.begin(), done.end(), [&](const Urb& u) { return u.client == client; });
        if (it == done.end()) {
            const bool deviceGone = gone;
            lock.unlock();
            umockdev_ioctl_client_complete(client, -1, deviceGone ? ENODEV : EAGAIN);
            return;
        }
        Urb urb = std::move(*it);
        done.erase(it);
        lock.unlock();
        auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
        fields->status = urb.status;
        fields->actual_length = urb.actual;
        if (!urb.filled.empty())
            std::memcpy(urb.buffer->data, urb.filled.data(), urb.filled.size());
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
        g_object_unref(pointer);
        release(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        std::unique_lock<std::mutex> lock(mutex);
        for (std::deque<Urb>* list : {&pendingIn, &stalledOut}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const Urb& u) {
                return u.client == client && u.urb->client_addr == address;
            });
            if (it == list->end())
                continue;
            // As the kernel: the URB ends with -ENOENT, keeping what it received.
            it->status = -ENOENT;
            it->actual = int(it->filled.size());
            done.push_back(std::move(*it));
            list->erase(it);
            lock.unlock();
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

    // A closed device file takes its URBs with it.
    void forget(UMockdevIoctlClient* client)
    {
        std::vector<Urb> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (std::deque<Urb>* list : {&pendingIn, &stalledOut, &done})
                for (auto it = list->begin(); it != list->end();)
                    if (it->client == client) {
                        dropped.push_back(std::move(*it));
                        it = list->erase(it);
                    } else {
                        ++it;
                    }
        }
        for (Urb& urb : dropped)
            release(urb);
    }

    // Every URB in flight ends as the kernel ends them on a disconnect.
    void disconnect()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        inQueue.clear();
        for (std::deque<Urb>* list : {&pendingIn, &stalledOut}) {
            for (Urb& urb : *list) {
                urb.status = -ENODEV;
                urb.actual = int(urb.filled.size());
                done.push_back(std::move(urb));
            }
            list->clear();
        }
    }

    static void release(Urb& urb)
    {
        g_clear_object(&urb.buffer);
        g_clear_object(&urb.urb);
        g_clear_object(&urb.client);
    }

    ~Node() override
    {
        for (std::deque<Urb>* list : {&pendingIn, &stalledOut, &done})
            for (Urb& urb : *list)
                release(urb);
        g_clear_object(&handler);
    }
};

bool UmockUsb::inMockEnvironment()
{
    return umockdev_in_mock_environment();
}

UmockUsb::UmockUsb() : m_testbed(umockdev_testbed_new()) {}

UmockUsb::~UmockUsb()
{
    for (auto& [id, node] : m_nodes)
        if (node->device && !node->isGone())
            node->device->detached();
    g_object_unref(m_testbed); // stops the handlers, removes the made-up tree
    m_nodes.clear();
}

void UmockUsb::addHub(const std::string& path, int bus, int address)
{
    if (std::find(m_hubs.begin(), m_hubs.end(), path) != m_hubs.end())
        return;
    char busText[4], devText[4];
    std::snprintf(busText, sizeof busText, "%03d", bus);
    std::snprintf(devText, sizeof devText, "%03d", address);
    std::string record = "P: " + path + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: BUSNUM=" + std::string(busText) + "\nE: DEVNUM=" + devText + "\n";
    record += "A: busnum=" + std::to_string(bus) + "\\n\n";
    record += "A: devnum=" + std::to_string(address) + "\\n\n";
    record += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
    // A hub of the Linux Foundation: device class 9, one interface of class 9.
    record += "H: "
              "descriptors="
              "12010002090001406b1d020000010000000109021900010100e0000904000001090000000705810304000c\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "umockusb: cannot add hub %s: %s\n", path.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    m_hubs.push_back(path);
}

int UmockUsb::plug(std::shared_ptr<VirtualDevice> device, const Place& where)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The root hub usbB and the hubs on the way, B-P1, B-P1.P2, ...: libusb
    // reads the port path from these names and their parents.
    const std::string name = "usb" + std::to_string(where.bus);
    const std::string root = "/devices/";
    std::string parentPath = root + name;
    addHub(parentPath, where.bus, 1);
    std::string devpath;
    for (size_t i = 0; i < where.ports.size(); ++i) {
        devpath += (i ? "." : "") + std::to_string(where.ports[i]);
        if (i + 1 < where.ports.size()) {
            parentPath += "/" + std::to_string(where.bus) + "-" + devpath;
            addHub(parentPath, where.bus, 100 + int(i));
        }
    }
    const std::string sysname = std::to_string(where.bus) + "-" + devpath;
    char busText[4], devText[4];
    std::snprintf(busText, sizeof busText, "%03d", where.bus);
    std::snprintf(devText, sizeof devText, "%03d", where.address);
    auto node = std::make_unique<Node>();
    node->device = std::move(device);
    node->devnode = std::string("/dev/bus/usb/") + busText + "/" + devText;

    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&Node::onIoctl), node.get());
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(&Node::onVanished), node.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node->devnode.c_str(), node->handler, &error)) {
        std::fprintf(stderr, "umockusb: cannot attach to %s: %s\n", node->devnode.c_str(),
                     error ? error->message : "?");
        g_clear_error(&error);
        return -1;
    }

    const int speed = node->device->speed();
    const char* mbps = speed == LIBUSB_SPEED_SUPER ? "5000" : speed == LIBUSB_SPEED_HIGH ? "480" : "12";
    std::string record;
    record += "P: " + parentPath + "/" + sysname + "\n";
    record += "N: bus/usb/" + std::string(busText) + "/" + devText + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: DEVNAME=" + node->devnode + "\n";
    record += "E: BUSNUM=" + std::string(busText) + "\nE: DEVNUM=" + devText + "\n";
    record += "A: busnum=" + std::to_string(where.bus) + "\\n\n";
    record += "A: devnum=" + std::to_string(where.address) + "\\n\n";
    record += "A: devpath=" + devpath + "\\n\n";
    record += "A: speed=" + std::string(mbps) + "\\n\n";
    record += "A: bConfigurationValue=1\\n\n";
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x", node->device->vendorId());
    record += "A: idVendor=" + std::string(ids) + "\\n\n";
    std::snprintf(ids, sizeof ids, "%04x", node->device->productId());
    record += "A: idProduct=" + std::string(ids) + "\\n\n";
    record +=
        "H: descriptors=" + hex(descriptors(node->device->vendorId(), node->device->productId())) + "\n";
    if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "umockusb: cannot add %s: %s\n", sysname.c_str(), error ? error->message : "?");
        g_clear_error(&error);
        return -1;
    }
    node->syspath = "/sys" + parentPath + "/" + sysname;
    node->device->attached(node.get());
    const int id = m_nextId++;
    m_nodes.emplace(id, std::move(node));
    return id;
}

void UmockUsb::unplug(int id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end() || it->second->isGone())
        return;
    Node& node = *it->second;
    node.disconnect();
    node.device->detached();
    // By the time a remove event reaches libusb through udev, the kernel has
    // taken the device out of sysfs and its node is gone: an enumeration from
    // then on must not find it. umockdev builds the event from the sysfs
    // entry, so the entry stays until the event is out, but without the
    // descriptors libusb lists a device by (nor the node it would read them
    // from instead).
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    ::unlink((std::string(root) + node.syspath + "/descriptors").c_str());
    ::unlink((std::string(root) + node.devnode).c_str());
    g_free(root);
    umockdev_testbed_uevent(m_testbed, node.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, node.syspath.c_str());
}

void UmockUsb::denyAccess(int id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return;
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    ::chmod((std::string(root) + it->second->devnode).c_str(), 0);
    g_free(root);
}

bool UmockUsb::overridePermissions(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= data[0].permitted & bits;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

std::vector<std::string> UmockUsb::unhandledRequests() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> all;
    for (const auto& [id, node] : m_nodes) {
        std::lock_guard<std::mutex> lock(node->mutex);
        all.insert(all.end(), node->unhandled.begin(), node->unhandled.end());
    }
    return all;
}

int UmockUsb::urbsInFlight() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const auto& [id, node] : m_nodes) {
        std::lock_guard<std::mutex> lock(node->mutex);
        n += int(node->pendingIn.size() + node->stalledOut.size() + node->done.size());
    }
    return n;
}

} // namespace kvqtest
