#!/usr/bin/perl
# Turns a case's expected standard output, as the POSIX build writes it, into what the Windows
# build writes: every path joined with a backslash, the header names as the script wrote them
# (a slash stays a slash there), and @WORK@ as the Windows path of the current directory.
#
#   windows_texts.pl SCRIPT WORK < expected.stdout > expected-on-windows.stdout
#
# A path in a text is directory + separator + name, followed by " !" or ending the file line of
# a unified diff, or directory + separator + a header's directory before a colon; the script's
# own texts end in "zandrel.dat !", "zandrel !" or "zandrel damaged or invalid !".
use strict;
use warnings;

my ($script, $work) = @ARGV;
binmode STDIN;
binmode STDOUT;
local $/;
my $text = <STDIN>;

# The header names of the script, trailing blanks removed, up to its end line.
my %windows;
if (open(my $in, '<:raw', $script)) {
  my $bytes = <$in> // '';
  close $in;
  for my $line (split /\r\n|\r|\n/, $bytes) {
    $line =~ s/ +\z//;
    last if $line =~ /^!!/;
    next unless $line =~ /^!(.*)\z/s;
    my $name = $1;
    (my $posix = $name) =~ tr{\\}{/};
    $windows{$posix} = $name;
  }
}

$text =~ s{/(zandrel\.dat !|zandrel !|zandrel damaged or invalid !)}{\\$1}g;
if (%windows) {
  my $names = join '|', map { quotemeta } sort { length $b <=> length $a } keys %windows;
  $text =~ s{/($names) !}{"\\" . $windows{$1} . " !"}ge;
  # A directory of a header, named before a colon (check --dest's missing directories).
  my %directories;
  for my $posix (keys %windows) {
    my $name = $windows{$posix};
    while ($posix =~ s{/[^/]*\z}{}) {
      $name =~ s{[\\/][^\\/]*\z}{};
      $directories{$posix} = $name;
    }
  }
  if (%directories) {
    my $dirs = join '|', map { quotemeta } sort { length $b <=> length $a } keys %directories;
    $text =~ s{/($dirs)(?=: )}{"\\" . $directories{$1}}ge;
  }
  # The file lines of a unified diff (zandrel-script check --diff), coloured or not.
  $text =~ s{^((?:\e\[[0-9;]*m)?(?:---|\+\+\+) .*)/($names)(?=(?:\e\[[0-9;]*m)?\r?$)}
            {$1 . "\\" . $windows{$2}}gem;
}
$text =~ s{\@WORK\@}{$work}g;
print $text;
