// FileFilter: class operations for the file work around a game folder.
#pragma once

#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"
#include "host/uikit/alert_controller.h"
#include "host/uikit/view_controller.h"

// One listed item of Documents: "path", "title" and "subtitle", all strings.
using GameEntry = host::NSDictionary;

class FileFilter : public host::NSObject {
 public:
  // Game folder preparation. Each takes an absolute path under one of the
  // application's standard folders; any other path is left alone.
  // rebaseRenpyFile and newSavePatj each hold a lock on G across processes
  // while they work, and go on without one, logging it, where the file system
  // refuses locks.

  // At the first start of game folder G (no item "base" in it) moves G's
  // top-level regular files and folders into the engine root G/base, through
  // a root under another name that becomes G/base once every move is done, so
  // that a killed start is finished by the next (as is a G/base without "game"
  // beside a G/game, which earlier starts left when killed); then, at every
  // start, unzipRenpyFile with the engine root.
  static void rebaseRenpyFile(host::NSStringRef path);
  // Extracts the engine payload over engine root R, and the font archive into
  // R/game when R/game/DejaVuSans.ttf is missing after that.
  static void unzipRenpyFile(host::NSStringRef path);
  // Lets G/save replace the save folder G/base/game/saves (removed only after a
  // good copy), keeping what the save folder held in G/saves-replaced-<UTC
  // time>, and makes sure the save folder exists.
  static void newSavePatj(host::NSStringRef path);

  // Game listing (file_filter_listing.cpp).

  static host::NSStringRef getAPPDocumentPath();
  // One GameEntry per item directly in Documents that is a Flash movie (path
  // ends in ".swf", subtitle "Flash") or a game folder (holds "base" or
  // "renpy", subtitle "Ren'py"), in listing order; anything with ".Trash" in
  // its path is skipped. Never none: empty when Documents cannot be read.
  static std::shared_ptr<host::NSArray> FilterRenpy();
  // The text after the last "/" (the whole text without one); empty for none,
  // the empty text and a text ending in "/".
  static host::NSStringRef getDirName(host::NSStringRef path);

  // Resource, copy and alert helpers (file_filter_resources.cpp).

  // The bundle page "htmls/RenpyContent.html" as UTF-8 text, or none.
  static host::NSStringRef getBundleString();
  // The file URL (as text) of the bundle folder "htmls" that holds the page.
  static host::NSStringRef getBaseURL();
  // Copies bundle resource "name.type" to folder/name.type, replacing what is
  // there and making missing folders.
  static void copyFilesToPath(host::NSStringRef folder, host::NSStringRef name, host::NSStringRef type);
  // Copies the bundle resource whose file name is name to folder/name,
  // replacing what is there and making missing folders.
  static void copyFilesToPath(host::NSStringRef folder, host::NSStringRef name);
  // Presents an alert "Alert" with the message and one "OK" button over the
  // controller, and returns at once.
  static void ShowMessage(host::NSStringRef message, host::UIViewControllerRef controller);
  // The handler of every "OK" button that ShowMessage makes: does nothing.
  static void showMessageOKHandler(host::UIAlertActionRef action);
  // Copies the items of folder source into folder target, sub-folders as
  // folders of their own, links as links, replacing items of the same name.
  // False, with one log line, at the first failure.
  static bool deepCopyFilesWithSourcePath(host::NSStringRef source, host::NSStringRef target);
};
