#pragma once

// The web engine facilities the page relies on beyond the bridge. Most of them the engine already
// gives a window of ours: the clipboard (written from a click), the file chooser of
// <input type="file">, the colour-scheme query (following GtkSettings) and resize events. What needs
// the shell is where a download goes, and the desktop's light/dark preference where GTK 3 does not
// read it.

#include <webkit2/webkit2.h>

namespace quorvane::shell {

/// Saves every download of `context` without a dialog into the user's download folder under the
/// page's file name (see downloads.hpp), never over an existing file. Main thread only.
void attach_download_handling(WebKitWebContext* context);

/// Turns every navigation of `view` to a blob: or data: address into a download. The page saves its
/// files through <a download>; when the engine cannot make that a download (a line break in the file
/// name is enough), it would otherwise show the file in place of the page and lose the page's state.
void keep_downloads_out_of_view(WebKitWebView* view);

/// Makes the colour-scheme query follow the desktop's light/dark preference as the settings portal
/// announces it (org.freedesktop.appearance color-scheme: 1 prefer dark, 2 prefer light, 0 none), at
/// start and on every change. Desktops that switch the GTK theme itself (XSETTINGS, settings.ini)
/// reach GtkSettings, and the engine, without this; GTK 3 does not read the portal's preference.
/// Does nothing without a session bus. Main thread, after GTK is initialised.
void follow_desktop_colour_scheme();

}  // namespace quorvane::shell
