#pragma once

// Makes the window layouts loadable: registers the toolkit's layout and image
// handlers and an in-memory file system, stores there "UserInterface.xrc"
// translated into the current language (UTF-8) and the bytes of "usb.png",
// and loads "memory:UserInterface.xrc". Main thread only. A second call
// replaces what the first stored.
void loadUserInterface();
