// probix-display-check: exits 0 when Qt can open the display its environment names. Qt ends a
// process whose display cannot be opened (a stale ssh display, an ended X server, a Wayland
// session without Qt's Wayland plugin), so the platform asks this program first, in a process of
// its own, before it brings Qt into the caller's.
#include <QGuiApplication>

#include <cstdlib>

int main(int argc, char** argv) {
  new QGuiApplication(argc, argv);
  // The answer is given; nothing of the toolkit needs tearing down (nor checking for leaks).
  std::_Exit(0);
}
