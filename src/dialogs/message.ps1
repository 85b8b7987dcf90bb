# A message box with an OK button and the message from
# GARMIN_DIALOG_MESSAGE (the outcome of setup and forget). Prints nothing.
#
# The program runs this file as one -Command text: whole-line comments and
# blank lines are left out and the other lines are joined with spaces, so
# every statement ends with a semicolon or a brace of a block that goes on.

$ErrorActionPreference='Stop';
Add-Type -AssemblyName System.Windows.Forms;
Add-Type -AssemblyName System.Drawing;

# A message box comes to the front only with an owner that is TopMost; the
# owner itself is never shown.
$owner = New-Object System.Windows.Forms.Form;
$owner.TopMost = $true;
$owner.ShowInTaskbar = $false;

[void][System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE,
'Stridemark');
$owner.Dispose()
