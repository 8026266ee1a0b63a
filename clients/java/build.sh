#!/usr/bin/env bash
# Builds the Java client with the JDK alone (javac and jar, Java 17):
#   OUT/vantor-client-VERSION.jar        the client (com.quarlex.vantor), no dependency
#   OUT/vantor-client-junit-VERSION.jar  the JUnit 5 extension (com.quarlex.vantor.junit),
#                                        compiled against JUnit's API (Debian's junit5)
#   clients/java/build.sh OUT [JUNIT_JAR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
junit="${2:-/usr/share/java/junit-platform-console-standalone.jar}"
version="$(sed -n 's/^project(vantor VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"
work="$out/classes"
rm -rf "$work"
mkdir -p "$work/main/META-INF" "$work/junit/META-INF"

manifest() {  # title
  cat <<MANIFEST
Implementation-Title: $1
Implementation-Version: $version
Implementation-Vendor: the vantor maintainers
Bundle-License: Apache-2.0; https://www.apache.org/licenses/LICENSE-2.0
MANIFEST
}

javac -d "$work/main" --release 17 -Xlint:all -Werror $(find "$here/src/main/java" -name '*.java')
cp "$here/../../LICENSE" "$work/main/META-INF/LICENSE"
manifest "vantor client" > "$work/main.mf"
jar --create --file "$out/vantor-client-$version.jar" --manifest "$work/main.mf" -C "$work/main" .

javac -d "$work/junit" --release 17 -Xlint:all -Werror -cp "$out/vantor-client-$version.jar:$junit" \
  $(find "$here/src/junit/java" -name '*.java')
cp "$here/../../LICENSE" "$work/junit/META-INF/LICENSE"
manifest "vantor client, JUnit 5 extension" > "$work/junit.mf"
jar --create --file "$out/vantor-client-junit-$version.jar" --manifest "$work/junit.mf" -C "$work/junit" .
echo "$out/vantor-client-$version.jar $out/vantor-client-junit-$version.jar"
