// The shell's built-in command families, one line each: FAMILY(name) declares
// make_<name>_family() (defined in shell/families/<name>_family.cpp) and registers it.
// The file-dialog family is not here: the program registers it itself.
FAMILY(app)
FAMILY(event)
FAMILY(image)
FAMILY(menu)
FAMILY(path)
FAMILY(resources)
FAMILY(webview)
FAMILY(window)
