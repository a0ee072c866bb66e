/*
 * Decodes package arguments from page calls and hands the work to the PackageService, whose
 * callbacks run on its workers. answer_later posts each answer back to the main thread before
 * calling respond. progress_to_main_window turns every progress report into a script run in
 * whichever main window exists at that moment. package_copy chains three steps: find the stored
 * file on a worker, ask for a folder on the main thread, then copy on a worker.
 */
#include "lib/package_commands.hpp"

#include <cmath>

#include "desktop/dialogs.hpp"
#include "identity.hpp"
#include "package/service.hpp"
#include "lib/main_window.hpp"

namespace corvanta {

namespace {

using nlohmann::json;
using package::PackageService;

// Accepts an unsigned or non-negative signed integer, or a float that is whole, non-negative and
// below 2^53, where doubles still hold every whole number; 1048576.0 becomes 1048576, while 1.5 or
// -1 are refused.
Result<uint64_t> size_arg(const desktop::Invocation& call, std::string_view command) {
    // Args that are no object, or that lack `size`, give the same argument error as a missing
    // field.
    if (!call.args.is_object() || !call.args.contains("size"))
        return Error{desktop::invalid_args("size", command, "missing field `size`").error()};
    const json& value = call.args.at("size");
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    // Page script has only doubles: a whole number written with a fraction is still a size.
    if (value.is_number_float() && value.get<double>() >= 0 && std::floor(value.get<double>()) == value.get<double>() &&
        value.get<double>() < 9.007199254740992e15)
        return static_cast<uint64_t>(value.get<double>());
    return Error{desktop::invalid_args("size", command, "invalid value: " + value.dump() + ", expected a size in bytes").error()};
}

// Only ASCII A-Z change and other bytes pass through, so "AB12" becomes "ab12".
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Answers a call from a worker thread: the answer goes to the page on the main thread.
std::function<void(json)> answer_later(const desktop::App& app, desktop::Respond respond) {
    // The answer moves into the posted task, so respond runs on the main thread and never on the
    // worker; a null respond drops the answer.
    return [app, respond = std::move(respond)](json answer) {
        app.post([respond, answer = std::move(answer)](desktop::App) {
            if (respond) respond(answer);
        });
    };
}

// Progress of a download goes to the main window, whichever page shows there now.
package::ProgressFn progress_to_main_window(const desktop::App& app, const package::PackageRef& ref) {
    return [app, ref](const package::Progress& progress) {
        // The window is looked up again for each report, so reports that arrive while no main
        // window exists are dropped.
        if (auto window = app.find_window(MAIN_LABEL)) window->eval(package_progress_script(ref, progress));
    };
}

json error_answer(std::string code, std::string message) {
    // Wraps a shell-side error, with status 0, in the same failure JSON that the service's
    // outcomes use.
    return package::failure_json({.status = 0, .code = std::move(code), .message = std::move(message)});
}

}  // namespace

Result<package::PackageRef> package_ref_arg(const desktop::Invocation& call, bool with_token) {
    package::PackageRef ref;
    // The four string fields are read in this order, and the first bad one ends decoding with its
    // own argument error.
    for (auto [key, field] : {std::pair{"projectId", &ref.project_id}, std::pair{"datasetId", &ref.dataset_id},
                              std::pair{"packageId", &ref.package_id}, std::pair{"sha256", &ref.sha256}}) {
        auto value = desktop::string_arg(call, key);
        if (!value) return Error{desktop::invalid_args(key, call.command, value.error()).error()};
        *field = std::move(*value);
    }
    // Lower-cased here so every later use of sha256 sees one spelling, whatever case the page
    // sent.
    ref.sha256 = lower_ascii(ref.sha256);
    auto size = size_arg(call, call.command);
    if (!size) return Error{size.error()};
    ref.size = *size;
    // package_copy passes false, so its ref keeps the default token.
    if (with_token) {
        auto token = desktop::optional_string_arg(call, "token");
        if (!token) return Error{desktop::invalid_args("token", call.command, token.error()).error()};
        ref.token = std::move(*token);
    }
    return ref;
}

std::string package_progress_script(const package::PackageRef& ref, const package::Progress& progress) {
    // total and retryAt become JSON null when the progress report holds no value for them.
    const json detail = {{"datasetId", ref.dataset_id},
                         {"packageId", ref.package_id},
                         {"received", progress.received},
                         {"total", progress.total ? json(*progress.total) : json(nullptr)},
                         {"resumed", progress.resumed},
                         {"phase", package::phase_name(progress.phase)},
                         {"retryAt", progress.retry_at ? json(*progress.retry_at) : json(nullptr)}};
    // With the replace handler, invalid UTF-8 in an id is substituted instead of throwing, so a
    // bad byte cannot stop the progress report.
    return "window.dispatchEvent(new CustomEvent('corvanta:package-progress', {detail: " +
           detail.dump(-1, ' ', false, json::error_handler_t::replace) + "}));";
}

desktop::CommandReply package_download(const desktop::App& app, const desktop::Invocation& call) {
    auto ref = package_ref_arg(call, true);
    if (!ref) return Error{ref.error()};
    auto answer = answer_later(app, call.respond);
    app.state<PackageService>()->download(*ref, progress_to_main_window(app, *ref),
                                          [answer](const package::Outcome<package::StoredPackage>& outcome) {
                                              answer(package::outcome_json(outcome, package::stored_json));
                                          });
    return desktop::answered_later();
}

desktop::CommandReply package_copy(const desktop::App& app, const desktop::Invocation& call) {
    auto ref = package_ref_arg(call, false);
    if (!ref) return Error{ref.error()};
    auto answer = answer_later(app, call.respond);
    // Only the package is copied: the stored file is checked first, on a worker.
    app.state<PackageService>()->find_stored(
        *ref, progress_to_main_window(app, *ref), [app, owner = call.window_label, answer](const package::Outcome<package::StoredPackage>& stored) {
            // When the stored file is not found or fails its check, the call ends with that
            // failure before any dialog opens.
            if (!stored) return answer(package::failure_json(stored.failure()));
            // The folder dialog runs on the main thread, so only the source path crosses over;
            // `owner` puts the dialog over the calling window.
            app.post([owner, answer, source = stored->path](desktop::App main) {
                const auto folder = desktop::choose_folder(main, owner, "另选副本目录");
                // Cancelling the dialog is no error: the page gets ok with a null path.
                if (!folder) return answer(json{{"ok", true}, {"path", nullptr}});
                main.state<PackageService>()->copy(source, *folder, [answer](const Result<std::string>& copied) {
                    // A failed copy is answered as io_error, carrying the copy's message.
                    answer(copied ? json{{"ok", true}, {"path", *copied}} : error_answer("io_error", copied.error()));
                });
            });
        });
    return desktop::answered_later();
}

desktop::CommandReply package_import(const desktop::App& app, const desktop::Invocation& call) {
    auto ref = package_ref_arg(call, true);
    if (!ref) return Error{ref.error()};
    auto answer = answer_later(app, call.respond);
    app.state<PackageService>()->import_to_engine(
        *ref, progress_to_main_window(app, *ref), [answer](const package::Outcome<package::Imported>& outcome) {
            if (!outcome) return answer(package::failure_json(outcome.failure()));
            // A successful import answers with both the engine's answer and the stored download as
            // JSON.
            answer({{"ok", true}, {"answer", outcome->answer}, {"download", package::stored_json(outcome->download)}});
        });
    return desktop::answered_later();
}

}  // namespace corvanta
