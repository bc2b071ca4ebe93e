#!/usr/bin/perl
# Writes a MaxMind DB country database (records {country => {iso_code => "CN"}}, the layout of
# standard country databases) from IP range lists in CSV form: "first,last,CC" per line, first
# and last inclusive, IPv4 or IPv6 text.
#
# usage: write_country_db.pl OUTPUT DESCRIPTION CSV...
#
# The database covers IPv6 with IPv4 inside it (::a.b.c.d, and the IPv4-mapped, Teredo and 6to4
# networks pointing at the same records), so one file answers both kinds of address.
use strict;
use warnings;

use MaxMind::DB::Writer::Tree;
use Socket qw(inet_pton AF_INET AF_INET6);

my ($output, $description, @inputs) = @ARGV;
die "usage: $0 OUTPUT DESCRIPTION CSV...\n" unless defined $description && @inputs;

my %types = (country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'GeoWhoisAsn-Country',
    languages             => ['en'],
    description           => { en => $description },
    alias_ipv6_to_ipv4    => 1,
    map_key_type_callback => sub { $types{ $_[0] } },
);

my %record_of;    # one record per country, shared by every range of it

# The address in network byte order (4 or 16 bytes).
sub packed {
    my ($text) = @_;
    my $bytes = inet_pton($text =~ /:/ ? AF_INET6 : AF_INET, $text);
    die "not an address: $text\n" unless defined $bytes;
    return $bytes;
}

# IPv6 networks that the tree maps onto the IPv4 part (IPv4-mapped, Teredo, 6to4): an IPv4
# address answers for them, so ranges inside them are left out.
sub in_ipv4_alias {
    my ($bytes) = @_;
    return 0 unless length($bytes) == 16;
    return substr($bytes, 0, 12) eq ("\0" x 10) . "\xff\xff"
        || substr($bytes, 0, 4) eq "\x20\x01\0\0"
        || substr($bytes, 0, 2) eq "\x20\x02";
}

my ($ranges, $aliased) = (0, 0);
for my $input (@inputs) {
    open my $in, '<', $input or die "$input: $!\n";
    while (my $line = <$in>) {
        $line =~ s/\s+\z//;
        next if $line eq '';
        my ($first, $last, $code) = split /,/, $line, 3;
        die "$input:$.: not a range line: $line\n" unless defined $code && $code =~ /\A[A-Z]{2}\z/;
        if (in_ipv4_alias(packed($first)) || in_ipv4_alias(packed($last))) { ++$aliased; next; }
        my $record = $record_of{$code} //= { country => { iso_code => $code } };
        $tree->insert_range($first, $last, $record);
        ++$ranges;
    }
    close $in;
}

# Written beside the target and renamed: an interrupted build leaves no half-written database.
open my $out, '>:raw', "$output.tmp" or die "$output.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$output.tmp: $!\n";
rename "$output.tmp", $output or die "$output: $!\n";
printf "%s: %d ranges of %d countries (%d inside IPv4 aliases left out)\n", $output, $ranges,
    scalar keys %record_of, $aliased;
