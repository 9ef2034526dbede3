// What assistive technology reads from the window beyond what Qt's widgets tell it of
// themselves: the window as a frame named by its caption, and each value label named by its
// caption and its figure ("Available Memory: 15") and labelled by its caption label.
#pragma once

namespace probix::viewer {

// Installs, once per process, the interfaces through which Qt's accessibility bridge reads the
// window and its value labels. Qt asks for them only while assistive technology listens.
void install_form_accessibility();

}  // namespace probix::viewer
