# The Yes/No question before the key is removed, with the message from
# GARMIN_DIALOG_MESSAGE; "No" is the default. Prints "Yes" or "No".
#
# The program runs this file as one -Command text: whole-line comments and
# blank lines are left out and the other lines are joined with spaces, so
# every statement ends with a semicolon or a brace of a block that goes on.

$ErrorActionPreference='Stop';
Add-Type -AssemblyName System.Windows.Forms;
Add-Type -AssemblyName System.Drawing;

# Answers go out as UTF-8 bytes, not through [Console]::Out, which a hidden
# Windows PowerShell 5.1 encodes with the OEM code page.
function Write-Answer([string]$text) {
  $bytes = [System.Text.Encoding]::UTF8.GetBytes($text);
  $stdout = [Console]::OpenStandardOutput();
  $stdout.Write($bytes, 0, $bytes.Length); $stdout.Flush()
};

# A message box comes to the front only with an owner that is TopMost; the
# owner itself is never shown.
$owner = New-Object System.Windows.Forms.Form;
$owner.TopMost = $true;
$owner.ShowInTaskbar = $false;

$answer = [System.Windows.Forms.MessageBox]::Show($owner, $env:GARMIN_DIALOG_MESSAGE,
'Disconnect Garmin', [System.Windows.Forms.MessageBoxButtons]::YesNo,
[System.Windows.Forms.MessageBoxIcon]::Question,
[System.Windows.Forms.MessageBoxDefaultButton]::Button2);
$owner.Dispose();
Write-Answer $answer.ToString()
