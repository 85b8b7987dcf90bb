# The key window: a password box, a link to the key page, "Save and connect"
# and "Cancel". Prints "key:" and the typed text, or "cancel".
#
# The program runs this file as one -Command text: whole-line comments and
# blank lines are left out and the other lines are joined with spaces, so
# every statement ends with a semicolon or a brace of a block that goes on.

$ErrorActionPreference='Stop';
Add-Type -AssemblyName System.Windows.Forms;
# The sizes and points below need System.Drawing, and Forms does not promise
# to load it first.
Add-Type -AssemblyName System.Drawing;

# Answers go out as UTF-8 bytes. [Console]::Out of a hidden Windows
# PowerShell 5.1 encodes with the OEM code page and best-fit fallbacks, so a
# pasted no-break space would arrive as an untrimmable byte and other
# characters would be quietly replaced by ASCII look-alikes.
function Write-Answer([string]$text) {
  $bytes = [System.Text.Encoding]::UTF8.GetBytes($text);
  $stdout = [Console]::OpenStandardOutput();
  $stdout.Write($bytes, 0, $bytes.Length); $stdout.Flush()
};

# A window comes to the front only with an owner that is TopMost; the owner
# itself is never shown. Owned, the window also never takes a show command
# meant for the process's first window.
$owner = New-Object System.Windows.Forms.Form;
$owner.TopMost = $true;
$owner.ShowInTaskbar = $false;

[System.Windows.Forms.Application]::EnableVisualStyles();
$form = New-Object System.Windows.Forms.Form;
$form.Text = 'Connect Garmin';
$form.ClientSize = New-Object System.Drawing.Size(460, 164);
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen;
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog;
$form.MaximizeBox = $false;
$form.TopMost = $true;
$label = New-Object System.Windows.Forms.Label;
$label.Location = New-Object System.Drawing.Point(16, 12);
$label.Size = New-Object System.Drawing.Size(430, 36);
$label.Text = 'Paste your Garmin Personal API key. It will be saved in Windows Credential Manager for Claude and Codex on this computer.';
$link = New-Object System.Windows.Forms.LinkLabel;
$link.Location = New-Object System.Drawing.Point(16, 50);
$link.Size = New-Object System.Drawing.Size(420, 20);
$link.Text = 'Get or manage your key in Garmin Connect';
# The key page's address (kKeyPageUrl in dialogs.h; the tests compare them).
$link.Add_LinkClicked({ try { Start-Process 'https://connect.garmin.com/app/settings/personalApiToken' } catch { } });
$box = New-Object System.Windows.Forms.TextBox;
$box.Location = New-Object System.Drawing.Point(16, 77);
$box.Width = 428;
$box.UseSystemPasswordChar = $true;
$save = New-Object System.Windows.Forms.Button;
$save.Location = New-Object System.Drawing.Point(234, 119);
$save.Size = New-Object System.Drawing.Size(124, 30);
$save.Text = 'Save and connect';
$save.DialogResult = [System.Windows.Forms.DialogResult]::OK;
$cancel = New-Object System.Windows.Forms.Button;
$cancel.Location = New-Object System.Drawing.Point(364, 119);
$cancel.Size = New-Object System.Drawing.Size(80, 30);
$cancel.Text = 'Cancel';
$cancel.DialogResult = [System.Windows.Forms.DialogResult]::Cancel;
$form.Controls.Add($label);
$form.Controls.Add($link);
$form.Controls.Add($box);
$form.Controls.Add($save);
$form.Controls.Add($cancel);
$form.AcceptButton = $save;
$form.CancelButton = $cancel;
# The window activates itself once shown: a child of a background process
# may be drawn on top yet leave the keyboard with the chat, where a quick
# paste would put the key. Windows may still refuse; nothing more is forced.
$form.Add_Shown({ $form.Activate(); [void]$box.Focus() });
$result = $form.ShowDialog($owner);
if ($result -eq [System.Windows.Forms.DialogResult]::OK)
{ Write-Answer ('key:' + $box.Text) } else { Write-Answer 'cancel' };
$form.Dispose();
$owner.Dispose()
