// The figure viewer: the main window's page asks for one engine figure, which
// opens in a window of its own that shows that address and nothing else,
// and closes with Escape, its close button or the main window.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "../support/url_cases.hpp"
#include "desktop/downloads.hpp"
#include "engine/engine.hpp"
#include "gui_support.hpp"
#include "viewer_support.hpp"
#include "identity.hpp"
#include "lib/main_window.hpp"

namespace corvanta::gui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the engine on its port: artifacts, each answered as the test
// says, and every path asked for, in order, with the Referer of each request
// that carried one.
class EngineFiles {
public:
    // One reply as the fake engine sends it. respond sets exactly this status, Content-Type and
    // body.
    struct Answer {
        unsigned status;
        std::string type;
        std::string body;
    };

    // Listens on the engine's own port so that figure_url addresses reach this server. A port
    // already in use is recorded as a test failure, and the server then receives nothing.
    EngineFiles() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, answer, this, nullptr);
        g_autoptr(GError) error = nullptr;
        if (!soup_server_listen_local(server_, app().state<Engine>()->port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
            ADD_FAILURE() << "the engine's port is taken: " << error->message;
    }
    // Disconnecting before the unref releases the port, so the next test's fixture can listen on
    // it again.
    ~EngineFiles() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    // From now on the artifact of this name is answered so.
    void serve(const std::string& artifact, Answer answer) { served_[artifact] = std::move(answer); }
    const std::vector<std::string>& asked() const { return asked_; }
    const std::vector<std::string>& referers() const { return referers_; }

private:
    // Every request is recorded before it is answered. The artifact name is the last path segment;
    // for example, "/local/projects/prj_1/artifacts/fig_age" gives "fig_age". Names given to serve
    // therefore take precedence over the built-in fig_moved, fig_page and tab_file replies, and
    // any other name gets the PNG.
    static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<EngineFiles*>(data);
        const std::string at = path;
        self->asked_.push_back(at);
        if (const char* referer = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Referer"))
            self->referers_.push_back(referer);
        // The redirect target carries the same query as figure_url, so it is a complete figure
        // address on its own.
        const std::string query = "?variant=full&boot_token=" + app().state<Engine>()->token;
        if (auto served = self->served_.find(at.substr(at.rfind('/') + 1)); served != self->served_.end()) {
            respond(message, served->second);
        } else if (at.ends_with("/fig_moved")) {
            // A viewer that followed this redirect to fig_age would make a second request, and the
            // tests check that this never happens.
            soup_server_message_set_redirect(message, 302, ("/local/projects/prj_1/artifacts/fig_age" + query).c_str());
        } else if (at.ends_with("/fig_page")) {
            // Both the script and the meta refresh try to navigate to a /local address. The tests
            // watch the policy hook for those addresses to tell whether the page ran.
            const std::string page = "<title>figure</title><script>document.title = 'ran'; location.href = '/local/ran';</script>"
                                     "<meta http-equiv='refresh' content='0; url=/local/refreshed'>";
            respond(message, {200, "text/html", page});
        } else if (at.ends_with("/tab_file")) {
            // Marking the reply as an attachment sets up the case that could otherwise end in a
            // download.
            soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Disposition",
                                        "attachment; filename=coef.csv");
            respond(message, {200, "text/csv", "term,estimate\n"});
        } else {
            respond(message, {200, "image/png", pixel_png()});
        }
    }
    static void respond(SoupServerMessage* message, const Answer& answer) {
        // SOUP_MEMORY_COPY copies the body, so the Answer may go away once this returns.
        soup_server_message_set_status(message, answer.status, nullptr);
        soup_server_message_set_response(message, answer.type.c_str(), SOUP_MEMORY_COPY, answer.body.data(),
                                         answer.body.size());
    }
    SoupServer* server_;
    std::map<std::string, Answer> served_;
    std::vector<std::string> asked_;
    std::vector<std::string> referers_;
};

// Another origin on a port of its own: it only counts who connects to it.
class OtherOrigin {
public:
    // Binding loopback port 0 lets the system pick a free port, which is then read back from the
    // bound address into address_.
    OtherOrigin() : service_(g_socket_service_new()) {
        g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        g_autoptr(GSocketAddress) any_port = g_inet_socket_address_new(loopback, 0);
        g_autoptr(GSocketAddress) bound = nullptr;
        g_autoptr(GError) error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any_port, G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
            ADD_FAILURE() << "no port for the other origin: " << error->message;
        else
            address_ = "http://127.0.0.1:" + std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
        // The signal gets the address of connections_, so this object must stay where it is while
        // the service runs.
        g_signal_connect(service_, "incoming", G_CALLBACK(count), &connections_);
        g_socket_service_start(service_);
    }
    ~OtherOrigin() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    const std::string& address() const { return address_; }
    int connections() const { return connections_; }

private:
    // Counts a connection as soon as it is accepted, before any request is read, so even a single
    // attempted fetch shows up.
    static gboolean count(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
        ++*static_cast<int*>(data);
        return FALSE;  // and closed unanswered
    }
    GSocketService* service_;
    std::string address_;
    int connections_ = 0;
};

// Every address a web view was asked to decide on (a navigation, a redirect,
// a response), in order, seen as WebKit asks, before any handler answers.
class PolicyQuestions {
public:
    // Members initialize in declaration order, so view_class_ is referenced before the signal is
    // looked up and the hook is added to it.
    PolicyQuestions()
        : view_class_(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW)),  // its signals exist once the class does
          signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
          hook_(g_signal_add_emission_hook(signal_, 0, record, this, nullptr)) {}
    // Teardown runs in the reverse order of construction: the hook goes before the class reference
    // is dropped.
    ~PolicyQuestions() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(view_class_);
    }
    // Counts exact string matches only, so the same path with another query or fragment is not
    // counted.
    size_t about(const std::string& url) const { return std::count(asked_.begin(), asked_.end(), url); }

private:
    // params[0] is the emitting view and params[1] the decision. Navigation and new-window
    // decisions are both navigation policy decisions; the rest are read as response decisions,
    // whose request is the one that received the response.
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
    // This assumes the web view is the window's direct child. Because of the &&, evaluate runs
    // only after loading has stopped within pump_until's default wait.
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app().native_window(viewer.label()))));
    return pump_until([&] { return !webkit_web_view_is_loading(view); }) && evaluate(viewer, "0").ok();
}

// A key pressed in the viewer window, as the window system hands it over.
void press(const desktop::Window& viewer, guint key) {
    auto* window = GTK_WIDGET(app().native_window(viewer.label()));
    // The event releases its window when g_autoptr frees it, so it is given a reference of its
    // own.
    g_autoptr(GdkEvent) event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = key;
    // The event goes straight to the toplevel widget, so it passes through the window's key
    // handling without needing focus from the window system.
    gtk_widget_event(window, event);
}

size_t files_in(const fs::path& dir) {
    std::error_code error;
    // A missing folder counts as empty. With the error code overloads, an unreadable folder yields
    // the end iterator and a count of zero instead of throwing.
    if (!fs::exists(dir, error)) return 0;
    return std::distance(fs::directory_iterator(dir, error), fs::directory_iterator{});
}

class FigureViewer : public ViewerWindowsTest {
protected:
    // Opens the figure from the main window's page and waits until it is shown.
    desktop::Window open(const std::string& url, const json& more = json::object()) {
        json args = more;
        args["url"] = url;
        // The command resolves with null before the figure has loaded, which is why shown then
        // polls the new viewer.
        CommandOutcome outcome = call_command(main_window(), "open_figure", args);
        EXPECT_TRUE(outcome.resolved) << outcome.value;
        EXPECT_EQ(outcome.value, nullptr);
        EXPECT_EQ(viewer_labels().size(), 1u);
        // Exactly one viewer is expected, so at(0) is that viewer; at throws if none opened.
        auto viewer = app().find_window(viewer_labels().at(0));
        EXPECT_NE(shown(*viewer), "");
        return *viewer;
    }

    json in_viewer(const desktop::Window& viewer, const std::string& script) {
        auto value = evaluate(viewer, script);
        EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
        // On failure this returns a null json, so the caller's comparison fails instead of the
        // parse throwing.
        return value.ok() ? json::parse(*value) : json();
    }

    // A fresh fake engine is made for each test, so the request list and served answers start
    // empty every time.
    EngineFiles engine_;
    // What the download folder held as the test began.
    const fs::path downloads_ = desktop::downloads::download_dir();
    // This is declared after downloads_ and therefore initialized after it. Tests compare against
    // this count to show that no file was saved.
    const size_t saved_before_ = files_in(downloads_);
};

TEST_F(FigureViewer, ShowsTheFigureWithoutBridgeAndComesToTheFrontForItAgain) {
    // The title is passed with surrounding spaces, and the window title is expected to be trimmed.
    auto viewer = open(figure_url("fig_age"), {{"title", " 年龄分布 "}});
    EXPECT_EQ(gtk_window_get_title(static_cast<GtkWindow*>(app().native_window(viewer.label()))), std::string("年龄分布"));
    EXPECT_EQ(in_viewer(viewer, "[location.href, document.images.length, document.images[0].naturalWidth]"),
              json::array({figure_url("fig_age"), 1, 1}));
    // None of the main page's bridge globals, nor its script message handler, may exist in the
    // viewer's page.
    EXPECT_EQ(in_viewer(viewer, "[typeof window.__CORVANTA_INTERNALS__, typeof window.__TRENQ__, "
                                "typeof (window.webkit && window.webkit.messageHandlers && "
                                "window.webkit.messageHandlers.__corvantaBridge)]"),
              json::array({"undefined", "undefined", "undefined"}));

    // A second open of the same address keeps the one viewer and fetches nothing, so the engine
    // still saw a single request.
    CommandOutcome again = call_command(main_window(), "open_figure", {{"url", figure_url("fig_age")}});
    EXPECT_TRUE(again.resolved) << again.value;
    EXPECT_EQ(viewer_labels(), std::vector<std::string>{viewer.label()}) << "the same figure, the same window";
    EXPECT_EQ(engine_.asked().size(), 1u);
}

TEST_F(FigureViewer, RefusesEveryOtherAddressAndEveryOtherWindow) {
    auto engine = app().state<Engine>();
    // Only the cases marked as not shown are sent here. Each must be refused with the same
    // message.
    for (const auto& c : testing_support::figure_address_cases(engine->port, engine->token)) {
        if (c.shown) continue;
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", c.url}});
        EXPECT_FALSE(outcome.resolved) << json(c.url).dump();
        EXPECT_EQ(outcome.value, "open_figure: url is no figure of the engine") << json(c.url).dump();
    }
    // Malformed arguments are refused with a message naming the field and its problem, not with
    // the address message.
    EXPECT_EQ(call_command(main_window(), "open_figure", json::object()).value,
              "invalid args `url` for command `open_figure`: missing field `url`");
    EXPECT_EQ(call_command(main_window(), "open_figure", {{"url", figure_url("fig_age")}, {"title", 3}}).value,
              "invalid args `title` for command `open_figure`: invalid type: integer `3`, expected a string");
    // The splash window's page may not call this command at all, whatever the address.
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
    // The two windows are the main one and the viewer; window.open added none.
    EXPECT_EQ(app().window_labels().size(), 2u) << "no other window opened";
    // Waiting for two decisions on the other address makes sure the attempts were seen before the
    // checks below confirm that each was refused.
    ASSERT_TRUE(pump_until([&] { return questions.about(away) >= 2; })) << "the link and the new address were decided on";
    ASSERT_TRUE(settled(viewer));
    // Then a reload: its own address may load again.
    ASSERT_TRUE(evaluate(viewer, "location.reload(); 0").ok());
    ASSERT_TRUE(pump_until([&] { return engine_.asked().size() >= 2; }));
    ASSERT_TRUE(settled(viewer));
    // Exactly two fetches, both of fig_age, come from the open and the reload. fig_other was never
    // requested.
    EXPECT_EQ(engine_.asked(), std::vector<std::string>(2, "/local/projects/prj_1/artifacts/fig_age"));
    EXPECT_EQ(in_viewer(viewer, "location.href"), figure_url("fig_age"));
    EXPECT_EQ(viewer_labels().size(), 1u);
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was downloaded";
}

TEST_F(FigureViewer, LoadsItsOneAddressAndNothingElse) {
    OtherOrigin other;
    // Nothing here answers, so any request to this address shows up only as a counted connection.
    const std::string elsewhere = other.address();
    // Artifacts that ask, each in its own way, for things of the other origin,
    // and to be told their own address with its token.
    engine_.serve("fig_svg",
                  {200, "image/svg+xml",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'>"
                   "<style>@import url(" + elsewhere + "/svg.css); @font-face { font-family: f; src: url(" + elsewhere +
                       "/svg.woff) } text { font-family: f }</style>"
                   "<rect width='120' height='80' fill='teal'/><text y='40'>年龄</text>"
                   "<image href='" + elsewhere + "/svg-image.png' width='10' height='10'/>"
                   "<foreignObject width='120' height='80'><img xmlns='http://www.w3.org/1999/xhtml' "
                   "referrerpolicy='unsafe-url' src='" + elsewhere + "/svg-img.png'/></foreignObject></svg>"});
    // The page asks for the full referrer URL, and pulls a stylesheet, font, image, video, poster,
    // frame and fetch from the other origin.
    engine_.serve("fig_html",
                  {200, "text/html",
                   "<meta name='referrer' content='unsafe-url'><link rel='stylesheet' href='" + elsewhere + "/page.css'>"
                   "<style>@font-face { font-family: f; src: url(" + elsewhere + "/page.woff) } body { font-family: f }</style>"
                   "<img src='" + elsewhere + "/page.png'><video poster='" + elsewhere + "/poster.png' src='" + elsewhere +
                       "/clip.mp4'></video><iframe src='" + elsewhere + "/frame.html'></iframe>"
                   "<script>fetch('" + elsewhere + "/fetch')</script>"});
    struct Case {
        std::string artifact;
        std::string shows;
    };
    // The SVG is expected to show at its own 120x80 size. The HTML reply gets the one-line
    // text/html message instead of being rendered.
    for (const Case& c : {Case{"fig_svg", "figure 120x80"},
                          Case{"fig_html", "无法显示这张图：引擎答复的是 text/html，不是图片"}}) {
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url(c.artifact)}});
        ASSERT_TRUE(outcome.resolved) << outcome.value;
        auto viewer = *app().find_window(viewer_labels().at(0));
        // shown stops early once the other origin is reached, so a stray request fails fast
        // instead of waiting out the limit.
        EXPECT_EQ(shown(viewer, [&] { return other.connections() > 0; }), c.shows) << c.artifact;
        viewer.close();
        ASSERT_TRUE(wait_closed(viewer.label()));
    }
    EXPECT_EQ(other.connections(), 0) << "the other origin was asked for something";
    EXPECT_EQ(engine_.asked(), (std::vector<std::string>{"/local/projects/prj_1/artifacts/fig_svg",
                                                         "/local/projects/prj_1/artifacts/fig_html"}));
    // Both artifacts ask for full referrers, yet no Referer arrives, not even on the engine's own
    // requests.
    EXPECT_EQ(engine_.referers(), std::vector<std::string>{}) << "no Referer, not even to the engine";
}

TEST_F(FigureViewer, SaysInOneLineWhatItCannotShowAndRunsFollowsOrDownloadsNothing) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(app().state<Engine>()->port);
    PolicyQuestions questions;
    engine_.serve("fig_bytes", {200, "application/octet-stream", pixel_png()});
    engine_.serve("fig_missing", {404, "image/png", pixel_png()});
    engine_.serve("fig_empty", {200, "image/png", ""});
    engine_.serve("fig_broken", {200, "image/png", "no png at all"});
    struct Case {
        std::string artifact;
        std::string line;
    };
    for (const Case& c : {Case{"fig_moved", "无法显示这张图：引擎答复了重定向"},
                          Case{"fig_page", "无法显示这张图：引擎答复的是 text/html，不是图片"},
                          Case{"tab_file", "无法显示这张图：引擎答复的是 text/csv，不是图片"},
                          Case{"fig_bytes", "无法显示这张图：引擎答复的是 application/octet-stream，不是图片"},
                          Case{"fig_missing", "无法显示这张图：引擎答复 HTTP 404"},
                          Case{"fig_empty", "无法显示这张图：引擎答复为空"},
                          Case{"fig_broken", "无法显示这张图：引擎答复的图片无法解码"}}) {
        // Requests are counted from here, so each case checks only its own fetches.
        const size_t before = engine_.asked().size();
        CommandOutcome outcome = call_command(main_window(), "open_figure", {{"url", figure_url(c.artifact)}});
        ASSERT_TRUE(outcome.resolved) << outcome.value;
        auto viewer = *app().find_window(viewer_labels().at(0));
        EXPECT_EQ(shown(viewer), c.line) << c.artifact;
        // For fig_moved, a single request proves the redirect to fig_age was not followed. For
        // fig_page, it proves the script and refresh fetched nothing.
        EXPECT_EQ(std::vector<std::string>(engine_.asked().begin() + static_cast<long>(before), engine_.asked().end()),
                  std::vector<std::string>{"/local/projects/prj_1/artifacts/" + c.artifact})
            << c.artifact << ": asked once, and no redirect followed";
        viewer.close();
        ASSERT_TRUE(wait_closed(viewer.label()));
    }
    // The policy hook saw no navigation to either address the fig_page document points at.
    EXPECT_EQ(questions.about(origin + "/local/ran"), 0u) << "the document's script did not run";
    EXPECT_EQ(questions.about(origin + "/local/refreshed"), 0u) << "nor did its refresh";
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was downloaded";
}

TEST_F(FigureViewer, FitsAFigureToItsWidthShowsItsFullSizeOnAClickAndScrollsWithTheKeys) {
    engine_.serve("fig_tall", {200, "image/svg+xml",
                               "<svg xmlns='http://www.w3.org/2000/svg' width='2000' height='6000'>"
                               "<rect width='2000' height='6000' fill='teal'/></svg>"});
    auto viewer = open(figure_url("fig_tall"));
    // The 2000-pixel-wide SVG is first drawn no wider than the viewport.
    EXPECT_EQ(in_viewer(viewer, "document.querySelector('img').width <= innerWidth"), true);
    // A click switches to natural size, so the width becomes the SVG's 2000, which leaves the
    // 6000-pixel height to scroll.
    ASSERT_EQ(in_viewer(viewer, "document.querySelector('img').click(); document.querySelector('img').width"), 2000);
    ASSERT_EQ(in_viewer(viewer, "scrollY"), 0);
    // Page Down is sent as a native key event rather than a script, so the viewer's own key
    // handling has to scroll the page.
    press(viewer, GDK_KEY_Page_Down);
    EXPECT_TRUE(pump_until([&] {
        auto scrolled = evaluate(viewer, "scrollY > 0");
        return scrolled.ok() && *scrolled == "true";
    })) << "Page Down scrolled the figure";
}

TEST_F(FigureViewer, ShowsItsFigureAgainWhenItsWebProcessDies) {
    auto viewer = open(figure_url("fig_age"));
    // Every process that web_processes returns is killed. The viewer must then fetch its own
    // address again, which is the second engine request.
    for (pid_t pid : web_processes()) kill(pid, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return engine_.asked().size() >= 2; })) << "the figure was fetched again";
    EXPECT_EQ(shown(viewer), "figure 1x1");
    EXPECT_EQ(in_viewer(viewer, "location.href"), figure_url("fig_age"));
    EXPECT_EQ(engine_.asked().size(), 2u);
}

// A stored project whose live card is a finished description with one figure.
json described_project() {
    // The stored project's one describe card lists figure fig_age with caption_zh. That caption is
    // the title the viewer window is expected to take when the tile is clicked.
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
    // Token, user and projects are written to local storage and the page reloaded, so it starts
    // with the stored project. The user and project values are JSON text stored as strings, which
    // is why they are dumped twice.
    ASSERT_TRUE(evaluate(main, "localStorage.setItem('velde.token', 'tok'); localStorage.setItem('velde.user', " +
                                   json(user.dump()).dump() + "); localStorage.setItem('velde.projects', " +
                                   json(json::array({described_project()}).dump()).dump() + "); location.reload(); 0")
                    .ok());
    // Each step clicks what the user would click, once it is there.
    auto click = [&](const std::string& selector, const std::string& text) {
        // Selector and text are JSON-dumped into the script, which gives quoted and escaped JS
        // string literals.
        const std::string script = "(() => { const found = [...document.querySelectorAll(" + json(selector).dump() +
                                   ")].find((e) => e.textContent.includes(" + json(text).dump() +
                                   ")); if (!found) return false; found.click(); return true; })()";
        return pump_until([&] {
            auto clicked = evaluate(main, script);
            return clicked.ok() && *clicked == "true";
        });
    };
    // The clicks follow the user's path: open the project, pick the step tab, then click the
    // figure's tile link. Each one waits until its element exists.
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
    // The main page is still on its index page, since the tile opened a window instead of
    // navigating.
    EXPECT_EQ(*evaluate(main, "location.href"), json(std::string(APP_ORIGIN) + "/index.html").dump());
    EXPECT_EQ(files_in(downloads_), saved_before_) << "nothing was saved";
}

TEST_F(FigureViewer, ClosesWithEscapeItsCloseButtonOrTheMainWindow) {
    auto viewer = open(figure_url("fig_age"));
    press(viewer, GDK_KEY_Escape);
    EXPECT_TRUE(wait_closed(viewer.label())) << "Escape";

    // A new viewer is opened for each way of closing, since the previous one is gone.
    viewer = open(figure_url("fig_age"));
    viewer.close();
    EXPECT_TRUE(wait_closed(viewer.label())) << "its close button";

    viewer = open(figure_url("fig_age"));
    // Closing the main window must close the viewer with it.
    main_window().close();
    EXPECT_TRUE(wait_closed(MAIN_LABEL));
    EXPECT_TRUE(wait_closed(viewer.label())) << "with the main window";
}

}  // namespace
}  // namespace corvanta::gui
