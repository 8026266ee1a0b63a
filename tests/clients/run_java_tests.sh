#!/usr/bin/env bash
# The Java client as a user builds it (clients/java/build.sh: javac and jar, the JDK
# alone), its tests compiled against it and run by Debian's JUnit 5 console launcher
# against the real vantor-headless, each test with a site of its own from the extension.
#   run_java_tests.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
src="$2"
junit=/usr/share/java/junit-platform-console-standalone.jar
out="$build/java-client"
read -r client extension < <("$src/clients/java/build.sh" "$out" "$junit")
tests="$out/test-classes"
rm -rf "$tests"
mkdir -p "$tests"
javac -d "$tests" --release 17 -cp "$client:$extension:$junit" $(find "$src/clients/java/src/test/java" -name '*.java')
tmp="$(mkdir -p "$build/java-client/tmp" && mktemp -d -p "$build/java-client/tmp")"
trap 'rm -rf "$tmp"' EXIT
java -Djava.io.tmpdir="$tmp" -Dvantor.bin="$build/vantor-headless" -jar "$junit" \
  --class-path "$client:$extension:$tests" --scan-class-path --disable-banner --disable-ansi-colors --details=tree \
  --fail-if-no-tests
