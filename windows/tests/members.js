// Reads every readable member through late binding and prints "Name=value", one to a line: the
// plain properties named in the first argument, the indexed ones in the second with Index 0.
var p = new ActiveXObject("QXPROBIX.Probix");
WScript.Echo("created");
var i, names = WScript.Arguments(0).split(",");
for (i = 0; i < names.length; ++i) WScript.Echo(names[i] + "=" + p[names[i]]);
names = WScript.Arguments(1).split(",");
for (i = 0; i < names.length; ++i) WScript.Echo(names[i] + "=" + p[names[i]](0));
p.Unit = 2;
WScript.Echo("PhysicalMemory@2=" + p.PhysicalMemory);
WScript.Echo("done");
