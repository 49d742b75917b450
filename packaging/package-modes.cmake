# Run by cpack once the package is made. cpack gives the package's three ar
# members the modes that its files got from the umask; dpkg-deb always
# writes 100644, and so does this, so that the umask of whoever builds
# leaves no trace in the bytes. Perl is part of every Debian system.
foreach(arcut_deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND perl -e [=[
use strict;
my $path = shift;
open(my $f, "+<:raw", $path) or die "$path: $!\n";
my ($magic, $header);
read($f, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$path: no ar archive\n";
while (read($f, $header, 60) == 60) {
    my $at = tell($f) - 60;
    substr($header, 58, 2) eq "`\n" or die "$path: bad ar member header at $at\n";
    my $size = substr($header, 48, 10) + 0;
    seek($f, $at + 40, 0) && print $f "100644  " or die "$path: $!\n";
    seek($f, $at + 60 + $size + ($size & 1), 0) or die "$path: $!\n";
}
close($f) or die "$path: $!\n";
]=] ${arcut_deb} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
