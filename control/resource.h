// Resource ids of the control's module.
#pragma once

#define IDS_QXPROBIX 1  // the user type name, "Probix Control"
#define IDB_QXPROBIX 1  // the toolbox picture, 24 x 24, 16 colours
#define IDB_BANNER 201  // 293 x 30, 16 colours; carried, not used by the control
#define IDB_FACE 202    // the face, 27 x 27, 256 colours: the control's size and its drawing
