// What the launcher UI framework gives the script beside AppRegistry and
// NativeModules. Both globals are there once the root module runs (they are
// installed right after the bundle has loaded, before the module is run).
//
//   UI.View(props, ...children)   a column container
//   UI.Text(props, ...texts)      one line of text (the texts joined)
//   UI.Row(props, ...children)    a pressable container; props.onPress runs on a
//                                 click, or on Enter once it has the focus
//   UI.List(props, ...children)   a container that scrolls; it fills what its
//                                 parent has left, unless it is given a height
//   UI.render(element)            shows the element tree in the root view,
//                                 replacing what the last render showed
//
// Children may be elements, strings (made into Text), arrays of them, or
// null/false (left out). Layout properties of every element: padding,
// spacing, height, flex, backgroundColor ("#rrggbb", "#rrggbbaa", "white",
// "black", "transparent"). Text: fontSize, color, bold, align
// ("left"|"center"|"right"). Row: onPress (a function), disabled.
//
//   FileAccess.documentsPath       the Documents folder's path
//   FileAccess.ls(path)            Promise of the names of the items in a folder,
//                                  sorted; rejected when it cannot be listed
//   FileAccess.exists(path)        Promise of whether anything is at the path
//                                  (a symbolic link by its target)
// Paths follow the file-utility layer's re-rooting rule: one that begins with a
// standard folder or the resource folder is kept, any other is taken relative
// to Documents.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

namespace host {

class RCTRootView;

// Script thread: installs UI and FileAccess in the context; renders go to the
// root view on the main thread, presses come back to the script thread.
void RCTInstallUI(JSGlobalContextRef ctx, std::weak_ptr<RCTRootView> rootView);

}  // namespace host
