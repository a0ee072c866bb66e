// The figure viewer: the main window's page asks for one engine figure, which
// opens in a window of its own that shows that address and nothing else,
// and closes with Escape, its close button or the main window.
#include <gtk/gtk.h>
#include <libsoup/soup.h>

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
        listening_ = soup_server_listen_local(server_, app().state<Engine>()->port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        if (!listening_) ADD_FAILURE() << "the engine's port is taken: " << error->message;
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
    bool listening_ = false;
    std::vector<std::string> asked_;
};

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
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(viewer_labels().empty());
    EXPECT_TRUE(engine_.asked().empty()) << "nothing was fetched";
}

TEST_F(FigureViewer, StaysOnItsAddress) {
    const fs::path downloads = desktop::downloads::download_dir();
    const size_t saved_before = files_in(downloads);
    auto viewer = open(figure_url("fig_age"));
    const std::string away = figure_url("fig_other");
    // The page's own attempts: a new address, a new window, a link, a reload.
    ASSERT_TRUE(evaluate(viewer, "window.open(" + json(away).dump() + "); const a = document.createElement('a'); a.href = " +
                                     json(away).dump() + "; document.body.append(a); a.click(); location.href = " +
                                     json(away).dump() + "; 0")
                    .ok());
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(in_viewer(viewer, "location.href"), figure_url("fig_age"));
    ASSERT_TRUE(evaluate(viewer, "location.reload(); 0").ok());
    EXPECT_TRUE(pump_until([&] { return engine_.asked().size() == 2; })) << "its own address may load again";
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(engine_.asked(), std::vector<std::string>(2, "/local/projects/prj_1/artifacts/fig_age"));
    EXPECT_EQ(viewer_labels().size(), 1u);
    EXPECT_EQ(app().window_labels().size(), 2u) << "no other window opened";
    EXPECT_EQ(files_in(downloads), saved_before) << "nothing was downloaded";
}

TEST_F(FigureViewer, FollowsNoRedirectRunsNoScriptOfTheDocumentAndDownloadsNothing) {
    const fs::path downloads = desktop::downloads::download_dir();
    const size_t saved_before = files_in(downloads);
    struct Case {
        std::string artifact;
        std::string asked;  // what the engine is asked for, alone
    };
    for (const Case& c : {Case{"fig_moved", "/local/projects/prj_1/artifacts/fig_moved"},
                          Case{"fig_page", "/local/projects/prj_1/artifacts/fig_page"},
                          Case{"tab_file", "/local/projects/prj_1/artifacts/tab_file"}}) {
        const size_t before = engine_.asked().size();
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url(c.artifact)}});
        EXPECT_TRUE(outcome.resolved) << outcome.value;
        ASSERT_TRUE(pump_until([&] { return engine_.asked().size() > before; })) << c.artifact;
        pump_until([] { return false; }, std::chrono::milliseconds(700));
        EXPECT_EQ(std::vector<std::string>(engine_.asked().begin() + static_cast<long>(before), engine_.asked().end()),
                  std::vector<std::string>{c.asked})
            << c.artifact;
    }
    auto page = app().find_window(viewer_labels().at(1));
    EXPECT_EQ(in_viewer(*page, "document.title"), "figure") << "the document's script did not run";
    EXPECT_EQ(files_in(downloads), saved_before) << "nothing was downloaded";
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
    const fs::path downloads = desktop::downloads::download_dir();
    const size_t saved_before = files_in(downloads);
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
    EXPECT_EQ(files_in(downloads), saved_before) << "nothing was saved";
}

TEST_F(FigureViewer, ClosesWithEscapeItsCloseButtonOrTheMainWindow) {
    auto escape = [](const desktop::Window& viewer) {
        auto* window = GTK_WIDGET(app().native_window(viewer.label()));
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.keyval = GDK_KEY_Escape;
        gtk_widget_event(window, event);
        gdk_event_free(event);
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
