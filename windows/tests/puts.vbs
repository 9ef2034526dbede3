' Puts from literals and from variables, indexed members with a literal and a variable Index, and
' the errors a script sees. Prints "ok NAME" or "FAIL NAME: detail" per check, then "done".
Option Explicit
Dim p, u, d, i, n, text

Sub Check(label, actual, expected)
  If CStr(actual) = CStr(expected) Then
    WScript.Echo "ok " & label
  Else
    WScript.Echo "FAIL " & label & ": " & CStr(actual) & " instead of " & CStr(expected)
  End If
End Sub

Set p = CreateObject("QXPROBIX.Probix")
Check "TypeName", TypeName(p), "_DQXProbix"

p.Unit = 2
Check "Unit from a literal", p.Unit, 2
u = 1
p.Unit = u
Check "Unit from a variable", p.Unit, 1
u = "2"
p.Unit = u
Check "Unit from a text variable", p.Unit, 2
p.Unit = CCur(1)
Check "Unit from a Currency", p.Unit, 1
p.Unit = CCur(2.5)
Check "Unit from a Currency half, to even", p.Unit, 2
p.Unit = 0

p.Disk = "z"
Check "Disk from a literal", p.Disk, "Z:"
d = "c:"
p.Disk = d
Check "Disk from a variable", p.Disk, "C:"

text = p.PrinterName(0)
i = 0
Check "PrinterName with a variable Index", p.PrinterName(i), text
n = CLng(0)
Check "Keyboard with a Long variable Index", p.Keyboard(n), p.Keyboard(0)
i = "0"
Check "Mouse with a text variable Index", p.Mouse(i), p.Mouse(0)

On Error Resume Next
p.UserName = "someone"
Check "put of a read-only member", Err.Number, 383
Err.Clear
p.Frobnicate
Check "unknown member", Err.Number, 438
Err.Clear
i = "not a number"
text = p.Keyboard(i)
Check "Index that is no number", Err.Number, 13
Err.Clear
On Error GoTo 0

WScript.Echo "done"
