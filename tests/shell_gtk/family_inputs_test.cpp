// The built-in families' answers to what a page may send: path computations, images, resources,
// windows and their native events, and bad input of every kind (a clear rejection naming the
// argument, never a crash).
#include <gtest/gtest.h>

#include <cstdlib>

#include "json/text.h"
#include "tests/shell_gtk/family_call_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::FamilyCallFixture;
using testing::GtkWindowFixture;

// One routed call and its expected outcome. `want` is compared with FamilyCallFixture::answer,
// which returns the reply text, or "rejected " followed by the rejection's JSON text.
struct Case {
  const char* key;
  const char* args;
  const char* want;  // the reply, or "rejected " and the rejection's JSON text
};

void run_cases(FamilyCallFixture& f, std::span<const Case> cases) {
  // On failure, reports the key and arguments of the failing case.
  for (const Case& c : cases) EXPECT_EQ(f.answer(c.key, c.args), c.want) << c.key << " " << c.args;
}

// These answers are computed from the text alone. Example: "../../a/../b" keeps the leading "..",
// because the path is relative, and "a/.." cancels out, giving "../../b". In "/../a/./b//", the
// ".." at the root is dropped, giving "/a/b".
TEST(PathFamily, ComputesOnPathTextAlone) {
  FamilyCallFixture f;
  const Case cases[] = {
      {"plugin:path|normalize", R"({"path":""})", R"(".")"},
      {"plugin:path|normalize", R"({"path":"/"})", R"("/")"},
      {"plugin:path|normalize", R"({"path":"/../a/./b//"})", R"("/a/b")"},
      {"plugin:path|normalize", R"({"path":"../../a/../b"})", R"("../../b")"},
      {"plugin:path|normalize", R"({"path":"a/.."})", R"(".")"},
      {"plugin:path|join", R"({"paths":[]})", R"(".")"},
      {"plugin:path|join", R"({"paths":["/var","","log","..","tmp"]})", R"("/var/tmp")"},
      {"plugin:path|resolve", R"({"paths":["/a","/b","c"]})", R"("/b/c")"},
      {"plugin:path|dirname", R"({"path":"/"})", R"("/")"},
      {"plugin:path|dirname", R"({"path":"/a"})", R"("/")"},
      {"plugin:path|dirname", R"({"path":"a"})", R"(".")"},
      {"plugin:path|dirname", R"({"path":"a/b//"})", R"("a")"},
      {"plugin:path|basename", R"({"path":"/a/b/"})", R"("b")"},
      {"plugin:path|basename", R"({"path":"/"})", R"("")"},
      {"plugin:path|basename", R"({"path":"x.evtx","ext":"x.evtx"})", R"("x.evtx")"},
      {"plugin:path|extname", R"({"path":".bashrc"})", R"("")"},
      {"plugin:path|extname", R"({"path":"a.tar.gz"})", R"("gz")"},
      {"plugin:path|extname", R"({"path":"dir.d/file"})", R"("")"},
      {"plugin:path|is_absolute", R"({"path":"/x"})", "true"},
      {"plugin:path|locate_program", R"({"name":"no-such-program-quillmoor"})", "null"},
  };
  // The remaining checks depend on the machine, so they compare against GLib's answers instead of
  // fixed strings.
  run_cases(f, cases);
  // Base directories by the XDG rules (GLib's reading of them).
  EXPECT_EQ(f.answer("plugin:path|resolve_directory", R"({"directory":"home"})"), testing::json_quoted(g_get_home_dir()));
  EXPECT_EQ(f.answer("plugin:path|resolve_directory", R"({"directory":"config","path":"quillmoor"})"),
            testing::json_quoted(std::string(g_get_user_config_dir()) + "/quillmoor"));
  // The current directory stands in front of relative paths.
  gchar* cwd = g_get_current_dir();
  // ["a","./b"] is relative, so it resolves to <cwd>/a/b; the "./" is dropped.
  EXPECT_EQ(f.answer("plugin:path|resolve", R"({"paths":["a","./b"]})"), testing::json_quoted(std::string(cwd) + "/a/b"));
  g_free(cwd);
  // The program's own folder is where this test runs from.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = g_path_get_dirname(exe);
  EXPECT_EQ(f.answer("plugin:path|resolve_directory", R"({"directory":"executable"})"), testing::json_quoted(dir));
  g_free(dir);
  g_free(exe);
}

TEST(Families, RejectBadInputNamingTheArgument) {
  FamilyCallFixture f;
  // Creates image 1 first, so the size and rgba cases below have a valid id to use.
  ASSERT_EQ(f.answer("plugin:image|new", R"({"rgba":[0,0,0,0],"width":1,"height":1})"), "1");
  // Worked overflow: 4294967295 × 4294967295 × 4 is about 7.4e19, more than a u64 can hold, so
  // `width` is rejected. 65536 × 65536 × 4 = 17179869184 fits, so that case is instead rejected on
  // `rgba` for giving only 3 bytes. The cases run in order: the first close of rid 1 succeeds, and
  // the second close and the later rgba then find no such id.
  const Case cases[] = {
      {"plugin:image|size", R"({"rid":1})", R"({"width":1,"height":1})"},  // control
      // Images.
      {"plugin:image|new", R"({"rgba":[],"width":-1,"height":1})",
       "rejected \"invalid args `width` for command `new`: invalid type: integer `-1`, expected u64\""},
      {"plugin:image|new", R"({"rgba":[],"width":0,"height":1})",
       "rejected \"invalid args `width` for command `new`: expected a size from 1 to 4294967295 pixels\""},
      {"plugin:image|new", R"({"rgba":[],"width":4294967295,"height":4294967295})",
       "rejected \"invalid args `width` for command `new`: width × height × 4 bytes overflow\""},
      {"plugin:image|new", R"({"rgba":[1,2,3],"width":65536,"height":65536})",
       "rejected \"invalid args `rgba` for command `new`: 3 bytes given, width × height × 4 = 17179869184 expected\""},
      {"plugin:image|new", R"({"rgba":[1,2,3,256],"width":1,"height":1})",
       "rejected \"invalid args `rgba` for command `new`: element 3 is not a byte (0 to 255)\""},
      {"plugin:image|new", R"({"rgba":"AAAA","width":1,"height":1})",
       "rejected \"invalid args `rgba` for command `new`: expected an array of bytes (0 to 255)\""},
      {"plugin:image|new", R"({"width":1.5,"height":1})",
       "rejected \"invalid args `width` for command `new`: invalid type: floating point `1.5`, expected u64\""},
      {"plugin:image|size", R"({"rid":"1"})", "rejected \"invalid args `rid` for command `size`: invalid type: string, expected u64\""},
      {"plugin:image|size", R"({"rid":99})",
       "rejected \"invalid args `rid` for command `size`: no resource with id 99 (unknown or closed)\""},
      {"plugin:image|rgba", "{}", "rejected \"invalid args `rid` for command `rgba`: command rgba missing required key rid\""},
      // Resources: a closed id is unknown from then on.
      {"plugin:resources|close", R"({"rid":1})", "null"},
      {"plugin:resources|close", R"({"rid":1})",
       "rejected \"invalid args `rid` for command `close`: no resource with id 1 (unknown or closed)\""},
      {"plugin:image|rgba", R"({"rid":1})",
       "rejected \"invalid args `rid` for command `rgba`: no resource with id 1 (unknown or closed)\""},
      // Paths.
      {"plugin:path|join", R"({"paths":"a/b"})",
       "rejected \"invalid args `paths` for command `join`: invalid type: string, expected an array of strings\""},
      {"plugin:path|join", R"({"paths":["a",1]})",
       "rejected \"invalid args `paths` for command `join`: invalid type: integer `1`, expected an array of strings\""},
      {"plugin:path|dirname", R"({"path":7})",
       "rejected \"invalid args `path` for command `dirname`: invalid type: integer `7`, expected a string\""},
      {"plugin:path|basename", R"({"path":"a","ext":false})",
       "rejected \"invalid args `ext` for command `basename`: invalid type: boolean `false`, expected a string or null\""},
      {"plugin:path|resolve_directory", R"({"directory":"music"})",
       "rejected \"invalid args `directory` for command `resolve_directory`: unknown directory \\\"music\\\"; expected one of "
       "home, config, data, cache, documents, downloads, desktop, temp, executable, resource\""},
      {"plugin:path|resolve_directory", R"({"directory":"home","path":"/etc"})",
       "rejected \"invalid args `path` for command `resolve_directory`: expected a relative path\""},
      {"plugin:path|locate_program", R"({"name":"../bin/sh"})",
       "rejected \"invalid args `name` for command `locate_program`: expected a program name without '/'\""},
      // Windows and web views.
      {"plugin:window|inner_size", R"({"label":"other"})",
       "rejected \"invalid args `label` for command `inner_size`: no open window labelled \\\"other\\\"\""},
      {"plugin:window|title", R"({"label":5})", "rejected \"invalid args `label` for command `title`: invalid type: integer `5`, expected a string or null\""},
      {"plugin:webview|webview_size", R"({"label":"Main"})",
       "rejected \"invalid args `label` for command `webview_size`: no open window labelled \\\"Main\\\"\""},
      // JSON has no NaN: a page's NaN arrives as null.
      {"plugin:window|monitor_from_point", R"({"point":{"x":null,"y":1}})",
       "rejected \"invalid args `point` for command `monitor_from_point`: expected {x, y} of finite numbers\""},
      {"plugin:window|monitor_from_point", R"({"point":[1,2]})",
       "rejected \"invalid args `point` for command `monitor_from_point`: expected {x, y} of finite numbers\""},
      {"plugin:window|monitor_from_point", R"({"point":{"x":-5,"y":-5}})", "null"},
      {"plugin:window|monitor_from_point", R"({"point":{"x":1e308,"y":1e308}})", "null"},
  };
  // Cases share one fixture and run in array order, so the closes above affect the rows after
  // them.
  run_cases(f, cases);
  // Arguments that are no object carry no named members.
  EXPECT_EQ(f.answer("plugin:image|size", "[]"),
            "rejected \"invalid args `rid` for command `size`: command size missing required key rid\"");
}

// Creates a 3 × 2 image, 24 bytes, and checks that rgba and size give the same pixels and shape
// back. A second image gets id 2 while image 1 is still open.
TEST(Families, ImagesRoundTripTheirPixels) {
  FamilyCallFixture f;
  std::string rgba = "[";
  // Values are i × 10 for i from 0 to 23, so the largest is 230 and each stays a valid byte.
  for (int i = 0; i < 3 * 2 * 4; ++i) rgba += (i ? "," : "") + std::to_string(i * 10);
  rgba += "]";
  const std::string id = f.answer("plugin:image|new", R"({"width":3,"height":2,"rgba":)" + rgba + "}");
  ASSERT_EQ(id, "1");
  EXPECT_EQ(f.answer("plugin:image|rgba", R"({"rid":1})"), rgba);
  EXPECT_EQ(f.answer("plugin:image|size", R"({"rid":1})"), R"({"width":3,"height":2})");
  EXPECT_EQ(f.answer("plugin:image|new", R"({"width":1,"height":1,"rgba":[9,9,9,9]})"), "2") << "ids are not reused";
}

TEST(WindowFamily, NativeEventsReachTheWindowsPage) {
  FamilyCallFixture f;
  std::vector<std::string> scripts;
  // Records every script the event service delivers and expects each to target the "main" page.
  f.fixture.events.set_delivery([&](std::string_view label, const std::string& script) {
    EXPECT_EQ(label, "main");
    scripts.push_back(script);
  });
  for (const char* event :
       {"quillmoor://resize", "quillmoor://move", "quillmoor://focus", "quillmoor://blur", "quillmoor://close-requested"}) {
    // Registers a listener for each window event. A script is only captured for events with a
    // listener.
    ASSERT_EQ(f.route("plugin:event|listen", std::string(R"({"handler":1,"event":")") + event + "\"}").resolved, 1);
  }
  const auto delivered = [&](std::string_view event, std::string_view payload) {
    // A delivered script must contain the event name in quotes followed by a comma, and the
    // payload as JSON string text.
    const std::string want = "\"" + std::string(event) + "\"," ;
    const std::string want_payload = json::json_string_text(payload);
    for (const std::string& s : scripts) {
      if (s.find(want) != std::string::npos && s.find(want_payload) != std::string::npos) return true;
    }
    return false;
  };
  GtkWindow* window = f.fixture.context.window;
  // Resizes and moves take effect through the main loop, so each is pumped until its event script
  // shows up.
  gtk_window_resize(window, 700, 500);
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return delivered("quillmoor://resize", R"({"width":700,"height":500})"); }));
  gtk_window_move(window, 30, 40);
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return delivered("quillmoor://move", R"({"x":30,"y":40})"); }));
  // After the moves, the window commands must report the new size and position.
  EXPECT_EQ(f.answer("plugin:window|inner_size", "{}"), R"({"width":700,"height":500})");
  EXPECT_EQ(f.answer("plugin:window|inner_position", "{}"), R"({"x":30,"y":40})");

  // Focus and the close button come from the window manager; the events stand in for it.
  for (const auto& [type, signal] : {std::pair{GDK_FOCUS_CHANGE, "focus-in-event"}, std::pair{GDK_FOCUS_CHANGE, "focus-out-event"},
                                     std::pair{GDK_DELETE, "delete-event"}}) {
    // gdk_event_free releases the event's reference to its window, so an extra reference is taken
    // for it here.
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, signal, event, &handled);
    // The signal must not be marked handled.
    EXPECT_FALSE(handled) << signal << ": the window goes on as if nobody listened";
    gdk_event_free(event);
  }
  // The signals were emitted synchronously, so these deliveries are checked without pumping; each
  // has a null payload.
  EXPECT_TRUE(delivered("quillmoor://focus", "null"));
  EXPECT_TRUE(delivered("quillmoor://blur", "null"));
  EXPECT_TRUE(delivered("quillmoor://close-requested", "null"));
}

}  // namespace
}  // namespace quillmoor::shell
