#pragma once

// The web engine facilities the page relies on beyond the bridge. Most of them the engine already
// gives a window of ours: the clipboard (written from a click), the file chooser of
// <input type="file">, the colour-scheme query (following GtkSettings) and resize events. What needs
// the shell is where a download goes, and the desktop's light/dark preference where GTK 3 does not
// read it.

#include <webkit2/webkit2.h>

#include <string_view>

namespace quorvane::shell {

/// Saves every download of `context` without a dialog into the user's download folder under the
/// page's file name (see downloads.hpp), never over an existing file. Main thread only.
void attach_download_handling(WebKitWebContext* context);

/// Keeps the top frame of `view` on the program's own page, whose addresses start with `origin` and "/": any other
/// page the top frame would show (a link, a script's `location`, a file dropped on the window) is refused at its
/// first answer and the page stays as it was, working. The page's own files, a blob: of its origin that the engine
/// could not make a download of (a line break in the file name is enough), are saved as downloads instead of
/// replacing the page. No frame loads a local file, no inner frame a data: or blob: address, and no page opens a
/// window. Main thread only.
void keep_page_in_place(WebKitWebView* view, std::string_view origin);

/// Makes the colour-scheme query follow the desktop's light/dark preference as the settings portal
/// announces it (org.freedesktop.appearance color-scheme: 1 prefer dark, 2 prefer light, 0 none), at
/// start and on every change. Desktops that switch the GTK theme itself (XSETTINGS, settings.ini)
/// reach GtkSettings, and the engine, without this; GTK 3 does not read the portal's preference.
/// Does nothing without a session bus. Main thread, after GTK is initialised.
void follow_desktop_colour_scheme();

}  // namespace quorvane::shell
