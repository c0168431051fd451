# Runs a command in a temporary folder of its own (nothing it writes lands in the build tree) and prints its
# exit status after its output, so that ctest can match both.
d=$(mktemp -d) || exit 1
cd "$d" || exit 1
"$@"
s=$?
cd / && rm -rf "$d"
echo "exit status $s"
