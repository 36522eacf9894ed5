// The shell's built-in command families, one line each: FAMILY(name) declares
// make_<name>_family() (defined in <name>_family.cpp: under shell/families/ for app, event, image
// and resources, which need no window; under shell/gtk/families/ for menu, path, webview and
// window) and registers it. The file-dialog family is not here: the program registers it itself
// (program/main.cpp), so that start-up tests can hand in a stand-in. The steps of adding a family
// are listed at the end of docs/shell-commands.md.
FAMILY(app)
FAMILY(event)
FAMILY(image)
FAMILY(menu)
FAMILY(path)
FAMILY(resources)
FAMILY(webview)
FAMILY(window)
