/*
 * Turns uncaught exceptions and capture requests into log records and thread dumps. The terminate
 * handler and the thread exception handler both lead to a handle method, which first logs the
 * exception and then captures the stacks. A capture writes a plain stack dump before it asks for
 * application context and worker data, so trouble there still leaves a file behind. The
 * process-wide terminate handler finds its manager through g_terminate_target, which the
 * destructor clears if it still points to that manager.
 */
#include "core/diagnostics_manager.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/thread_registry.h"
#include "platform/crash_handler.h"
#include "platform/stack_capture.h"
#include "platform/thread_start.h"
#include "platform/utf8_path.h"

namespace mq::core {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kUnknownThread = "<unbekannt>";

// std::terminate has one process-wide handler; it reaches the manager that installed it.
std::atomic<DiagnosticsManager*> g_terminate_target{nullptr};
// The handler found at installation. The destructor puts it back; on_terminate does not call it.
std::terminate_handler g_previous_terminate = nullptr;

// Without a manager or a current exception, as when std::terminate is called directly, this goes
// straight to the abort. Errors raised while reporting are swallowed, because a terminate handler
// must neither throw nor return.
[[noreturn]] void on_terminate() {
    DiagnosticsManager* manager = g_terminate_target.load();
    std::exception_ptr error = std::current_exception();
    if (manager != nullptr && error) {
        try {
            if (platform::is_main_thread()) {
                manager->handle_main_exception(error);
            } else {
                manager->handle_thread_exception(
                    platform::thread_name(platform::current_thread_id()), error);
            }
        } catch (...) {
        }
    }
    std::abort();  // the crash handler adds the stacks to faulthandler.log
}

// Invalid UTF-8 is replaced instead of making dump throw, so one bad string in the context cannot
// cost the whole full dump. Non-ASCII characters stay readable rather than being escaped.
std::string to_json_text(const ordered_json& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// The value has no relation to the time of day; only differences between two readings mean
// something.
double steady_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A thread whose stack cannot be read gets an error line in its section, and the remaining threads
// are still listed.
std::string format_thread_sections() {
    std::string out;
    for (const platform::ThreadStack& stack : platform::capture_all_thread_stacks()) {
        std::string_view name = stack.name.empty() ? kUnknownThread : std::string_view(stack.name);
        out += fmt::format("--- Thread {} | ident={} ---\n", name, stack.id);
        if (!stack.error.empty()) {
            out += fmt::format("Stack konnte nicht gelesen werden: {}\n", stack.error);
        } else {
            out += platform::format_frames(stack.frames);
        }
        out += "\n";
    }
    return out;
}

// An empty clock falls back to the steady clock. clock_ is declared before last_heartbeat_ and so
// is ready when the first reading is taken; the heartbeat age therefore counts from construction.
DiagnosticsManager::DiagnosticsManager(DebugLogger& logger, ThreadRegistry& thread_registry,
                                       MonotonicClock clock)
    : logger_(logger),
      thread_registry_(thread_registry),
      clock_(clock ? std::move(clock) : MonotonicClock(steady_clock_seconds)),
      last_heartbeat_(clock_()) {}

DiagnosticsManager::~DiagnosticsManager() {
    // compare_exchange_strong overwrites its first argument on failure, hence the local copy of
    // this. It fails when another manager has installed its hooks since, and those are then left
    // in place.
    DiagnosticsManager* self = this;
    if (hooks_set_ && g_terminate_target.compare_exchange_strong(self, nullptr)) {
        std::set_terminate(g_previous_terminate);
        platform::set_thread_exception_handler(nullptr);
    }
}

void DiagnosticsManager::set_context_provider(ContextProvider provider) {
    std::lock_guard lock(provider_lock_);
    context_provider_ = std::move(provider);
}

void DiagnosticsManager::install_global_exception_hooks() {
    std::lock_guard lock(install_lock_);
    if (installed_) return;
    // Tracked apart from installed_: after a failed crash log, a further call skips the hooks and
    // repeats only the crash handler step.
    if (!hooks_set_) {
        // Stored before the handler is set, so on_terminate finds a manager from its first
        // possible call.
        g_terminate_target.store(this);
        std::terminate_handler previous = std::set_terminate(on_terminate);
        // When another manager's hooks are active, previous is on_terminate itself. Saving that
        // would make the destructor restore this handler instead of the one before it.
        if (previous != on_terminate) g_previous_terminate = previous;
        platform::set_thread_exception_handler(
            [this](const std::string& name, std::exception_ptr error) {
                handle_thread_exception(name, error);
            });
        hooks_set_ = true;
    }
    Status crash_log = platform::install_crash_handler(logger_.log_dir() / "faulthandler.log");
    if (!crash_log) throw std::runtime_error(crash_log.error().message);
    logger_.info("Globale Exception-Hooks und faulthandler aktiviert");
    installed_ = true;
}

bool DiagnosticsManager::installed() const {
    return installed_;
}

void DiagnosticsManager::heartbeat() {
    double now = clock_();
    std::lock_guard lock(heartbeat_lock_);
    last_heartbeat_ = now;
}

double DiagnosticsManager::seconds_since_heartbeat() const {
    double now = clock_();
    std::lock_guard lock(heartbeat_lock_);
    return now - last_heartbeat_;
}

std::string DiagnosticsManager::dump_head(std::string_view reason) const {
    return fmt::format("{} {}\nZeitpunkt: {}\nGrund: {}\n", APP_NAME, APP_VERSION,
                       local_timestamp(), reason);
}

// Needs neither the context provider nor the worker registry, so it can succeed when either of
// them fails or hangs.
fs::path DiagnosticsManager::_write_emergency_thread_dump(std::string_view reason) {
    std::string content =
        dump_head(reason) + "\n=== SOFORTDUMP THREAD-STACKS ===\n\n" + format_thread_sections();
    return logger_.write_text_dump(fmt::format("thread_dump_emergency_{}", reason), content);
}

ordered_json DiagnosticsManager::context_snapshot() {
    ContextProvider provider;
    {
        std::lock_guard lock(provider_lock_);
        // Copied under the lock and called outside it, so a slow provider does not block
        // set_context_provider, and a provider may even replace itself.
        provider = context_provider_;
    }
    if (!provider) return ordered_json::object();
    try {
        ordered_json value = provider();
        // The dump expects an object, so other values are wrapped: the string "idle" becomes
        // {"context": "idle"} and the number 5 becomes {"context": "5"}.
        if (value.is_object()) return value;
        return ordered_json{
            {"context", value.is_string() ? value.get<std::string>() : to_json_text(value)}};
    } catch (const std::exception& e) {
        return ordered_json{{"context_error", e.what()}};
    } catch (...) {
        return ordered_json{{"context_error", "unbekannter Fehler"}};
    }
}

// A standard exception becomes an entry in the dump. Anything else reaches the catch-all of
// capture_all_thread_stacks, which falls back to the emergency dump.
ordered_json DiagnosticsManager::worker_snapshot() {
    try {
        return thread_registry_.snapshot();
    } catch (const std::exception& e) {
        return ordered_json{{"snapshot_error", e.what()}};
    }
}

fs::path DiagnosticsManager::capture_all_thread_stacks(std::string_view reason) {
    // Held for the whole capture and not recursive: a context provider that starts a capture
    // itself would deadlock.
    std::lock_guard lock(dump_capture_lock_);
    // Outside the try block, because there is no earlier file to return if this one fails.
    fs::path emergency = _write_emergency_thread_dump(reason);
    try {
        // Stacks are read before the provider runs, so they show the threads as close as possible
        // to the moment of the request.
        std::string sections = format_thread_sections();
        ordered_json workers = worker_snapshot();
        ordered_json context = context_snapshot();
        std::string content =
            dump_head(reason) +
            fmt::format(
                "Sofortdump: {}\n\n=== APP-KONTEXT ===\n{}\n\n"
                "=== REGISTRIERTE WORKER ===\n{}\n\n"
                "=== THREAD-STACKS ===\n\n",
                platform::path_to_utf8(emergency), to_json_text(context), to_json_text(workers)) +
            sections;
        fs::path full = logger_.write_text_dump(fmt::format("thread_dump_{}", reason), content);
        logger_.warning("Thread-Stacks gesichert: " + platform::path_to_utf8(full));
        return full;
    } catch (...) {
        // Must stay inside the catch block: the default argument takes the exception being handled
        // at this point.
        logger_.exception("Fehler beim erweiterten Thread-Dump");
        return emergency;
    }
}

// The record is written before the capture, so it is kept even if the capture throws.
void DiagnosticsManager::handle_main_exception(std::exception_ptr error) {
    logger_.error("Unbehandelte Exception im Hauptthread\n" + format_exception_report(error),
                  "exceptions");
    capture_all_thread_stacks("unhandled_main_exception");
}

void DiagnosticsManager::handle_thread_exception(const std::string& thread_name,
                                                 std::exception_ptr error) {
    std::string name = thread_name.empty() ? std::string(kUnknownThread) : thread_name;
    logger_.error(fmt::format("Unbehandelte Exception im Thread '{}'\n{}", name,
                              format_exception_report(error)),
                  "exceptions");
    // The name becomes part of the dump's file name, where the logger replaces unsuitable
    // characters: "<unbekannt>" turns into "_unbekannt_".
    capture_all_thread_stacks("unhandled_thread_exception_" + name);
}

}  // namespace mq::core
