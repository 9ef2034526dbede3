// The About box.
#include "qxprobix_ctrl.h"
#include "resource.h"

namespace {

constexpr probix::DialogItem kAboutItems[] = {
    {probix::DialogItemKind::kPicture, 0, {16, 18, 43, 45}, nullptr, IDB_FACE, false},
    {probix::DialogItemKind::kText, 0, {60, 14, 330, 34}, "Probix Control, version 1.1", 0, false},
    {probix::DialogItemKind::kText,
     0,
     {60, 38, 330, 76},
     "Torvel Probix OLE Control: facts about the computer it runs on, for any container.",
     0,
     false},
    {probix::DialogItemKind::kButton, IDOK, {250, 90, 330, 118}, "OK", 0, true},
};

constexpr probix::DialogTemplate kAboutDialog = {"About Probix Control", 346, 132, kAboutItems,
                                                 sizeof kAboutItems / sizeof kAboutItems[0]};

}  // namespace

// Returns when the user has closed the dialog; without a display it is not shown.
void CQXProbixCtrl::AboutBox() {
  CDialog dlgAbout(kAboutDialog);
  dlgAbout.DoModal();
}
