#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "identity.hpp"
#include "util/text.hpp"

namespace desktop {

namespace {

using corvanta::Error;
using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_FILE = "instance.lock";
// The interface by which desktops ask an application to come to the front.
constexpr const char* INTERFACE = "org.freedesktop.Application";
constexpr const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// A shell owns its name right after taking its lock, and lets go of both as
// it ends: a later launch gives either this long to happen.
constexpr std::chrono::milliseconds SETTLE{1000};
constexpr std::chrono::milliseconds RETRY{100};
// The bus itself answers at once.
constexpr int BUS_TIMEOUT_MS = 10'000;

std::string object_path() {
    std::string path = "/" + std::string(corvanta::APP_IDENTIFIER);
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// The identifier and a digest of the data folder's real path: one name a
// folder, valid on the bus.
std::string bus_name(const std::string& data_dir) {
    g_autofree char* real = realpath(data_dir.c_str(), nullptr);
    g_autofree char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, real ? real : data_dir.c_str(), -1);
    return std::string(corvanta::APP_IDENTIFIER) + ".Instance_" + std::string(digest, 32);
}

// The user's session bus, where there is one. Without an address GLib would
// start a bus of its own for the X display (dbus-launch), which outlives us:
// only the user's own bus socket stands in for the address.
GDBusConnection* connect_to_session_bus(const corvanta::EnvLookup& env) {
    std::string address = env("DBUS_SESSION_BUS_ADDRESS").value_or("");
    if (address.empty()) {
        const std::string socket = corvanta::join_path(env("XDG_RUNTIME_DIR").value_or(""), "bus");
        struct stat info {};
        if (socket[0] != '/' || stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return nullptr;
        g_autofree char* escaped = g_dbus_address_escape_value(socket.c_str());
        address = std::string("unix:path=") + escaped;
    }
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

class Hold final : public InstanceHold {
public:
    Hold(int lock, GDBusConnection* bus) : lock_(lock), bus_(bus) {}
    ~Hold() override {
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
        if (bus_ != nullptr) g_object_unref(bus_);
        close(lock_);
    }

    // Answers on the bus under the folder's name; without a bus, or when the
    // name cannot be had, later launches just find the lock.
    void serve(const std::string& name) {
        if (bus_ == nullptr) return;
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {.method_call = on_method_call};
        registration_ = g_dbus_connection_register_object(bus_, object_path().c_str(), node->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
        // Whether the name was had is not asked: a shell that holds the lock
        // runs, and a later launch that finds no one on the bus says so.
        constexpr guint32 DO_NOT_QUEUE = 4;
        g_autoptr(GVariant) ignored = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            BUS_TIMEOUT_MS, nullptr, nullptr);
    }

    void answer_later_launches(std::function<bool(const std::string&)> bring_to_front) override {
        bring_to_front_ = std::move(bring_to_front);
    }

private:
    // Runs on the main thread, in its event loop.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* hold = static_cast<Hold*>(data);
        g_autoptr(GVariant) platform_data = g_variant_get_child_value(parameters, 0);
        const char* token = nullptr;
        if (!g_variant_lookup(platform_data, "activation-token", "&s", &token))
            g_variant_lookup(platform_data, "desktop-startup-id", "&s", &token);
        if (hold->bring_to_front_ && hold->bring_to_front_(token ? token : ""))
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "no window to bring to the front");
    }

    int lock_;
    GDBusConnection* bus_;
    guint registration_ = 0;
    std::function<bool(const std::string&)> bring_to_front_;
};

struct Asked {
    bool shown = false;
    bool ended = false;      // it ended while we asked: its lock is free, or soon
    bool timed_out = false;  // it does not answer
    std::string why_not;
};

// Asks the shell that owns `name` to bring its window to the front, handing
// on the activation token our launcher gave us, as desktops do.
Asked ask_to_come_forward(GDBusConnection* bus, const std::string& name, const corvanta::EnvLookup& env,
                          std::chrono::milliseconds answer_timeout) {
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    for (auto [key, variable] : {std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"},
                                 std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"}})
        if (auto value = env(variable); value && !value->empty())
            g_variant_builder_add(&platform_data, "{sv}", key, g_variant_new_string(value->c_str()));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, name.c_str(), object_path().c_str(), INTERFACE, "Activate", g_variant_new("(a{sv})", &platform_data),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(answer_timeout.count()), nullptr, &error);
    if (reply != nullptr) return {.shown = true};
    g_dbus_error_strip_remote_error(error);
    return {.ended = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) != FALSE,
            .timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE,
            .why_not = std::string("it did not answer on the session bus: ") + error->message};
}

}  // namespace

corvanta::Result<InstanceClaim> claim_instance(const std::string& data_dir, const corvanta::EnvLookup& env,
                                               std::chrono::milliseconds answer_timeout) {
    if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) return Error{data_dir + ": " + corvanta::os_error_text(errno)};
    const std::string lock_path = corvanta::join_path(data_dir, LOCK_FILE);
    // Not inherited by the engine or the web processes: the lock goes with this process alone.
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return Error{lock_path + ": " + corvanta::os_error_text(errno)};

    g_autoptr(GDBusConnection) bus = connect_to_session_bus(env);
    const std::string name = bus_name(data_dir);
    std::string why_not = "no session bus";
    bool not_answering = false;
    for (auto settle = Clock::now() + SETTLE;;) {
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            auto hold = std::make_shared<Hold>(lock, static_cast<GDBusConnection*>(g_steal_pointer(&bus)));
            hold->serve(name);
            return InstanceClaim{.hold = std::move(hold)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int failure = errno;
            close(lock);
            return Error{lock_path + ": " + corvanta::os_error_text(failure)};
        }
        if (bus == nullptr) break;
        const Asked asked = ask_to_come_forward(bus, name, env, answer_timeout);
        if (asked.shown) {
            close(lock);
            return InstanceClaim{.handed_over = true};
        }
        why_not = asked.why_not;
        not_answering = asked.timed_out;
        if (asked.ended) settle = Clock::now() + SETTLE;
        if (asked.timed_out || Clock::now() >= settle) break;
        std::this_thread::sleep_for(RETRY);
    }
    close(lock);
    return InstanceClaim{.not_answering = not_answering, .why_not = why_not};
}

}  // namespace desktop
