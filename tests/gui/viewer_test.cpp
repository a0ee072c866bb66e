// The figure viewer: the main window's page asks for one engine figure, which
// opens in a window of its own that shows that address and nothing else,
// and closes with Escape, its close button or the main window.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../support/url_cases.hpp"
#include "desktop/downloads.hpp"
#include "engine/engine.hpp"
#include "gui_support.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"

namespace corvanta::gui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A one-pixel PNG.
constexpr const char* PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Stands in for the engine on its port: artifacts, each answered as the test
// says, and every path asked for, in order.
class EngineFiles {
public:
    EngineFiles() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, answer, this, nullptr);
        g_autoptr(GError) error = nullptr;
        if (!soup_server_listen_local(server_, app().state<Engine>()->port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            ADD_FAILURE() << "the engine's port is taken: " << error->message;
    }
    ~EngineFiles() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    const std::vector<std::string>& asked() const { return asked_; }

private:
    static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<EngineFiles*>(data);
        const std::string at = path;
        self->asked_.push_back(at);
        const std::string query = "?variant=full&boot_token=" + app().state<Engine>()->token;
        if (at.ends_with("/fig_moved")) {
            soup_server_message_set_redirect(message, 302, ("/local/projects/prj_1/artifacts/fig_age" + query).c_str());
        } else if (at.ends_with("/fig_page")) {
            const std::string page = "<title>figure</title><script>document.title = 'ran'; location.href = '/local/ran';</script>"
                                     "<meta http-equiv='refresh' content='0; url=/local/refreshed'>";
            respond(message, "text/html", page);
        } else if (at.ends_with("/tab_file")) {
            soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Disposition",
                                        "attachment; filename=coef.csv");
            respond(message, "text/csv", "term,estimate\n");
        } else {
            gsize size = 0;
            g_autofree guchar* png = g_base64_decode(PIXEL_PNG, &size);
            respond(message, "image/png", std::string(reinterpret_cast<const char*>(png), size));
        }
    }
    static void respond(SoupServerMessage* message, const char* type, const std::string& body) {
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
    }
    SoupServer* server_;
    std::vector<std::string> asked_;
};

// Every address a web view was asked to decide on (a navigation, a redirect,
// a response), in order, seen as WebKit asks, before any handler answers.
class PolicyQuestions {
public:
    PolicyQuestions()
        : view_class_(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW)),  // its signals exist once the class does
          signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
          hook_(g_signal_add_emission_hook(signal_, 0, record, this, nullptr)) {}
    ~PolicyQuestions() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(view_class_);
    }
    size_t about(const std::string& url) const { return std::count(asked_.begin(), asked_.end(), url); }

private:
    static gboolean record(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
        auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
        WebKitURIRequest* request =
            WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)
                ? webkit_navigation_action_get_request(
                      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)))
                : webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        static_cast<PolicyQuestions*>(data)->asked_.push_back(webkit_uri_request_get_uri(request));
        return TRUE;  // keep listening
    }
    gpointer view_class_;
    guint signal_;
    gulong hook_;
    std::vector<std::string> asked_;
};

// The viewer's web view has nothing loading, and its page has answered once
// more: what it was told to do is done.
bool settled(const desktop::Window& viewer) {
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app().native_window(viewer.label()))));
    return pump_until([&] { return !webkit_web_view_is_loading(view); }) && evaluate(viewer, "0").ok();
}

std::string figure_url(const std::string& artifact) {
    auto engine = app().state<Engine>();
    return "http://127.0.0.1:" + std::to_string(engine->port) + "/local/projects/prj_1/artifacts/" + artifact +
           "?variant=full&boot_token=" + engine->token;
}

std::vector<std::string> viewer_labels() {
    std::vector<std::string> labels;
    for (auto& label : app().window_labels())
        if (label.starts_with("viewer-")) labels.push_back(label);
    return labels;
}

size_t files_in(const fs::path& dir) {
    std::error_code error;
    if (!fs::exists(dir, error)) return 0;
    return std::distance(fs::directory_iterator(dir, error), fs::directory_iterator{});
}

class FigureViewer : public WindowsTest {
protected:
    void TearDown() override {
        for (const auto& label : viewer_labels()) {
            app().find_window(label)->close();
            wait_closed(label);
        }
        WindowsTest::TearDown();
    }

    // Opens the figure from the main window's page and waits until it is shown.
    desktop::Window open(const std::string& url, const json& more = json::object()) {
        json args = more;
        args["url"] = url;
        CommandOutcome outcome = call_command(main_window(), "open_figure", args);
        EXPECT_TRUE(outcome.resolved) << outcome.value;
        EXPECT_EQ(outcome.value, nullptr);
        EXPECT_EQ(viewer_labels().size(), 1u);
        auto viewer = app().find_window(viewer_labels().at(0));
        pump_until([&] {
            auto shown = evaluate(*viewer, "document.readyState");
            return shown.ok() && *shown == "\"complete\"";
        });
        return *viewer;
    }

    json in_viewer(const desktop::Window& viewer, const std::string& script) {
        auto value = evaluate(viewer, script);
        EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
        return value.ok() ? json::parse(*value) : json();
    }

    EngineFiles engine_;
    // What the download folder held as the test began.
    const fs::path downloads_ = desktop::downloads::download_dir();
    const size_t saved_before_ = files_in(downloads_);
};

TEST_F(FigureViewer, ShowsTheFigureWithoutBridgeAndComesToTheFrontForItAgain) {
    auto viewer = open(figure_url("fig_age"), {{"title", " 年龄分布 "}});
    EXPECT_EQ(gtk_window_get_title(static_cast<GtkWindow*>(app().native_window(viewer.label()))), std::string("年龄分布"));
    EXPECT_EQ(in_viewer(viewer, "[location.href, document.images.length, document.images[0].naturalWidth]"),
              json::array({figure_url("fig_age"), 1, 1}));
    EXPECT_EQ(in_viewer(viewer, "[typeof window.__CORVANTA_INTERNALS__, typeof window.__TRENQ__, "
                                "typeof (window.webkit && window.webkit.messageHandlers && "
                                "window.webkit.messageHandlers.__corvantaBridge)]"),
              json::array({"undefined", "undefined", "undefined"}));

    CommandOutcome again = call_command(main_window(), "open_figure", {{"url", figure_url("fig_age")}});
    EXPECT_TRUE(again.resolved) << again.value;
    EXPECT_EQ(viewer_labels(), std::vector<std::string>{viewer.label()}) << "the same figure, the same window";
    EXPECT_EQ(engine_.asked().size(), 1u);
}

TEST_F(FigureViewer, RefusesEveryOtherAddressAndEveryOtherWindow) {
    auto engine = app().state<Engine>();
    for (const auto& c : testing_support::figure_address_cases(engine->port, engine->token)) {
        if (c.shown) continue;
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", c.url}});
        EXPECT_FALSE(outcome.resolved) << json(c.url).dump();
        EXPECT_EQ(outcome.value, "open_figure: url is no figure of the engine") << json(c.url).dump();
    }
    EXPECT_EQ(call_command(main_window(), "open_figure", json::object()).value,
              "invalid args `url` for command `open_figure`: missing field `url`");
    EXPECT_EQ(call_command(main_window(), "open_figure", {{"url", figure_url("fig_age")}, {"title", 3}}).value,
              "invalid args `title` for command `open_figure`: invalid type: integer `3`, expected a string");
    CommandOutcome from_splash = call_command(splash_window(), "open_figure", {{"url", figure_url("fig_age")}});
    EXPECT_FALSE(from_splash.resolved);
    EXPECT_EQ(from_splash.value, "Command open_figure not allowed by ACL");
    // Each refusal is the command's answer: no window was begun before it.
    EXPECT_TRUE(viewer_labels().empty());
    EXPECT_TRUE(engine_.asked().empty()) << "nothing was fetched";
}

TEST_F(FigureViewer, StaysOnItsAddress) {
    PolicyQuestions questions;
    auto viewer = open(figure_url("fig_age"));
    const std::string away = figure_url("fig_other");
    // The page's own attempts: a new window, a link, a new address.
    ASSERT_TRUE(evaluate(viewer, "window.open(" + json(away).dump() + "); const a = document.createElement('a'); a.href = " +
                                     json(away).dump() + "; document.body.append(a); a.click(); location.href = " +
                                     json(away).dump() + "; 0")
                    .ok());
    EXPECT_EQ(app().window_labels().size(), 2u) << "no other window opened";
    ASSERT_TRUE(pump_until([&] { return questions.about(away) >= 2; })) << "the link and the new address were decided on";
    ASSERT_TRUE(settled(viewer));
    // Then a reload: its own address may load again.
    ASSERT_TRUE(evaluate(viewer, "location.reload(); 0").ok());
    ASSERT_TRUE(pump_until([&] { return engine_.asked().size() >= 2; }));
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(engine_.asked(), std::vector<std::string>(2, "/local/projects/prj_1/artifacts/fig_age"));
    EXPECT_EQ(in_viewer(viewer, "location.href"), figure_url("fig_age"));
    EXPECT_EQ(viewer_labels().size(), 1u);
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was downloaded";
}

TEST_F(FigureViewer, FollowsNoRedirectRunsNoScriptOfTheDocumentAndDownloadsNothing) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(app().state<Engine>()->port);
    PolicyQuestions questions;
    struct Case {
        std::string artifact;
        std::string then;  // the address WebKit asks about once the engine has answered
        size_t times;      // how often it asks about it by then
    };
    for (const Case& c : {Case{"fig_moved", figure_url("fig_age"), 1},            // the redirect
                          Case{"fig_page", origin + "/local/refreshed", 1},      // the page's refresh
                          Case{"tab_file", figure_url("tab_file"), 2}}) {        // its navigation, then its response
        const size_t before = engine_.asked().size();
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url(c.artifact)}});
        EXPECT_TRUE(outcome.resolved) << outcome.value;
        ASSERT_TRUE(pump_until([&] { return questions.about(c.then) >= c.times; })) << c.artifact;
        ASSERT_TRUE(settled(*app().find_window(viewer_labels().back()))) << c.artifact;
        EXPECT_EQ(std::vector<std::string>(engine_.asked().begin() + static_cast<long>(before), engine_.asked().end()),
                  std::vector<std::string>{"/local/projects/prj_1/artifacts/" + c.artifact})
            << c.artifact;
    }
    auto page = app().find_window(viewer_labels().at(1));
    EXPECT_EQ(in_viewer(*page, "document.title"), "figure") << "the document's script did not run";
    EXPECT_EQ(questions.about(origin + "/local/ran"), 0u) << "the document's script did not run";
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was downloaded";
}

// A stored project whose live card is a finished description with one figure.
json described_project() {
    const std::string at = "2025-06-01T08:00:00.000Z";
    json figure = {{"artifact_id", "fig_age"}, {"thumb", false}, {"caption_zh", "年龄分布"}, {"name", "age_hist"}};
    json result = {{"table1", {{"group_by", nullptr}, {"weighted", false}, {"variance_method", "none"}, {"rows", json::array()}}},
                   {"figures", {figure}},
                   {"tables", json::array()},
                   {"distributions", {{{"column", "age"}}}},
                   {"correlation", {{"method", "pearson"}, {"top_pairs", json::array()}, {"artifact_id", nullptr}}},
                   {"missingness", {{"by_column", json::array()}, {"pattern_artifact", nullptr}}},
                   {"warnings", json::array()},
                   {"digest", json::object()}};
    json card = {{"id", "card_desc"}, {"kind", "describe"}, {"stage", "imputed"}, {"title", "C08 描述统计全景"},
                 {"status", "awaiting_user"}, {"blocking", false}, {"allowChat", true},
                 {"data", {{"dataset_id", "ds_imp"}, {"raw_dataset_id", "ds_raw"}, {"survey_design", nullptr},
                           {"ai_mode", "rules"}, {"database_id", "nhanes"}, {"supplemented_dataset_id", nullptr},
                           {"result", result}, {"group_by", nullptr}, {"weighted", false},
                           {"selected_figures", {"fig_age"}}, {"selected_tables", json::array()}}},
                 {"estCostCny", nullptr}, {"chargedCny", nullptr}, {"chargedSource", "none"}, {"createdAt", at},
                 {"resolvedAt", nullptr}};
    return {{"id", "prj_1"}, {"name", "腰围研究"}, {"question", "腰围与冠心病"}, {"stage", "imputed"}, {"createdAt", at},
            {"updatedAt", at}, {"chargedCny", 0}, {"messages", json::array()}, {"cards", {card}},
            {"decisions", json::array()}};
}

TEST_F(FigureViewer, TheInterfacesFigureTileOpensItsFigureHere) {
    auto main = main_window();
    const json user = {{"id", "usr_lin"}, {"email", "lin@example.com"}, {"display_name", "林"}};
    ASSERT_TRUE(evaluate(main, "localStorage.setItem('velde.token', 'tok'); localStorage.setItem('velde.user', " +
                                   json(user.dump()).dump() + "); localStorage.setItem('velde.projects', " +
                                   json(json::array({described_project()}).dump()).dump() + "); location.reload(); 0")
                    .ok());
    // Each step clicks what the user would click, once it is there.
    auto click = [&](const std::string& selector, const std::string& text) {
        const std::string script = "(() => { const found = [...document.querySelectorAll(" + json(selector).dump() +
                                   ")].find((e) => e.textContent.includes(" + json(text).dump() +
                                   ")); if (!found) return false; found.click(); return true; })()";
        return pump_until([&] {
            auto clicked = evaluate(main, script);
            return clicked.ok() && *clicked == "true";
        });
    };
    ASSERT_TRUE(click(".proj-card button", "打开"));
    ASSERT_TRUE(click(".steptab", "分布"));
    ASSERT_TRUE(click(".fig a.th", "📊"));
    ASSERT_TRUE(pump_until([] { return viewer_labels().size() == 1; })) << "the viewer opened";
    auto viewer = *app().find_window(viewer_labels().at(0));
    EXPECT_EQ(gtk_window_get_title(static_cast<GtkWindow*>(app().native_window(viewer.label()))), std::string("年龄分布"));
    EXPECT_TRUE(pump_until([&] {
        auto shown = evaluate(viewer, "location.href + ' ' + document.images.length");
        return shown.ok() && *shown == json(figure_url("fig_age") + " 1").dump();
    }));
    EXPECT_EQ(*evaluate(main, "location.href"), json(std::string(APP_ORIGIN) + "/index.html").dump());
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was saved";
}

TEST_F(FigureViewer, ClosesWithEscapeItsCloseButtonOrTheMainWindow) {
    auto escape = [](const desktop::Window& viewer) {
        auto* window = GTK_WIDGET(app().native_window(viewer.label()));
        g_autoptr(GdkEvent) event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.keyval = GDK_KEY_Escape;
        gtk_widget_event(window, event);
    };
    auto viewer = open(figure_url("fig_age"));
    escape(viewer);
    EXPECT_TRUE(wait_closed(viewer.label())) << "Escape";

    viewer = open(figure_url("fig_age"));
    viewer.close();
    EXPECT_TRUE(wait_closed(viewer.label())) << "its close button";

    viewer = open(figure_url("fig_age"));
    main_window().close();
    EXPECT_TRUE(wait_closed(MAIN_LABEL));
    EXPECT_TRUE(wait_closed(viewer.label())) << "with the main window";
}

}  // namespace
}  // namespace corvanta::gui
