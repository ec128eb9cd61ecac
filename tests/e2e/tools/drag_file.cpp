// A file dragged from another program and dropped on a point of the screen, as a user drags one from a file
// manager: a small window of its own offers the file (text/uri-list), and the X server's test extension presses
// the pointer on that window, moves it to the point and lets go.
//
//   drag_file PATH X Y      prints "dropped" once the window under the point has taken the file (asked for its
//                           address) and the drag has ended; exit status 1 when nothing took it
//
// The window sits at the screen's bottom-right corner; X and Y must lie elsewhere.

// clang-format off
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int source_size = 48;

struct Drag {
  std::string uri;
  int x = 0, y = 0;  // where the file is dropped
  int from_x = 0, from_y = 0;
  int step = 0;
  bool taken = false;  // the drop target asked for the file's address
  bool ended = false;
  GtkWidget* window = nullptr;
};

Display* display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

void move_pointer(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

// One step of the gesture per timer tick, so that the toolkit sees each event as a user's would arrive: press,
// a move past the drag threshold, the way to the point in small steps, a pause over it, the release.
gboolean next_step(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  constexpr int moves = 30;
  const int s = drag->step++;
  if (s == 0) {
    move_pointer(drag->from_x, drag->from_y);
  } else if (s == 1) {
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
  } else if (s < 2 + moves) {
    const int i = s - 1;
    move_pointer(drag->from_x + (drag->x - drag->from_x) * i / moves, drag->from_y + (drag->y - drag->from_y) * i / moves);
  } else if (s < 2 + moves + 10) {
    move_pointer(drag->x + (s % 2), drag->y);  // the drop target answers while the pointer moves over it
  } else if (s == 2 + moves + 10) {
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
  } else {
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer d) {
  auto* drag = static_cast<Drag*>(d);
  const gchar* uris[] = {drag->uri.c_str(), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  drag->taken = true;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer d) {
  auto* drag = static_cast<Drag*>(d);
  drag->ended = true;
  if (drag->taken) std::printf("dropped\n");
  std::fflush(stdout);
  g_timeout_add(200, quit, nullptr);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer d) {
  g_timeout_add(20, next_step, d);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: drag_file PATH X Y\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Drag drag;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!uri) {
    std::fprintf(stderr, "not an absolute path: %s\n", argv[1]);
    return 2;
  }
  drag.uri = uri;
  g_free(uri);
  drag.x = std::atoi(argv[2]);
  drag.y = std::atoi(argv[3]);

  drag.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(drag.window), source_size, source_size);
  const int screen = DefaultScreen(display());
  const int left = DisplayWidth(display(), screen) - source_size, top = DisplayHeight(display(), screen) - source_size;
  gtk_window_move(GTK_WINDOW(drag.window), left, top);
  drag.from_x = left + source_size / 2;
  drag.from_y = top + source_size / 2;

  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(drag.window, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(drag.window, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
  g_signal_connect(drag.window, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(drag.window, "map-event", G_CALLBACK(on_map), &drag);
  // A drag that never starts or never ends is a failure, not a hang.
  g_timeout_add_seconds(20, quit, nullptr);
  gtk_widget_show_all(drag.window);
  gtk_main();
  if (!drag.ended) std::fprintf(stderr, "the drag did not end\n");
  else if (!drag.taken) std::fprintf(stderr, "nothing under the point took the file\n");
  std::fflush(nullptr);
  // At once: the toolkit keeps its allocations to the end, which a sanitizer build's leak check would report.
  std::_Exit(drag.ended && drag.taken ? 0 : 1);
}
