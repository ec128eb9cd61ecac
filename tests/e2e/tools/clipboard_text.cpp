// Prints the text held by the X clipboard (the CLIPBOARD selection) of $DISPLAY, as a desktop
// application pasting it would receive it, for the browser tests of copying.
//
//   clipboard_text
//
// Exit status 0 with the text on stdout (no line end added), 1 when the clipboard holds no text.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "clipboard_text: cannot open the display\n");
    return 2;
  }
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fwrite(text, 1, std::strlen(text), stdout);
  g_free(text);
  return 0;
}
