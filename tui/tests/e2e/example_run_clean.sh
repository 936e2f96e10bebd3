# The README's run command on a fresh copy of the repository, then Enter in Configuration (which
# rewrites the settings file it started from): the repository has no change, and the file that
# was written is the copy `make run` made in the build folder. The copy is a git repository of
# the tracked files; the Makefile's own run recipe starts the built binary (the build itself is
# not part of this test).
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init example_run

copy="$E2E_DIR/repo"
home="$E2E_DIR/home"
mkdir -p "$copy" "$home" "$E2E_DIR/xdg"
# git reads neither the developer's nor the system's settings here.
g() { env HOME="$home" XDG_CONFIG_HOME="$E2E_DIR/xdg" GIT_CONFIG_NOSYSTEM=1 git "$@"; }

g -C "$KV_SOURCE_DIR" ls-files -z >"$E2E_DIR/files" || fail "the source folder is not a git checkout"
tar -C "$KV_SOURCE_DIR" --null -T "$E2E_DIR/files" -cf - | tar -C "$copy" -xf - ||
  fail "cannot copy the tracked files"
g -C "$copy" init -q &&
  g -C "$copy" add -A &&
  g -C "$copy" -c user.name=e2e -c user.email=e2e@localhost commit -qm fresh ||
  fail "cannot make the throw-away repository"
[ -z "$(g -C "$copy" status --porcelain)" ] || fail "fresh copy not clean: $(g -C "$copy" status)"
cp "$copy/config.example.toml" "$E2E_DIR/example.before"

# The README's command, as it starts the program: `make run`, with the release binary in place.
run_cmd="$(sed -nE 's/^    scripts\/setup && (make run.*)$/\1/p' "$KV_SOURCE_DIR/README.md")"
[ "$run_cmd" = "make run" ] || fail "README run command is not 'make run': '$run_cmd'"
mkdir -p "$copy/build/release"
ln -s "$TUI" "$copy/build/release/kvtrader-tui"

# `-o build-release`: the binary is taken as built.
e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env -u APPDATA HOME='$home' \
  XDG_CONFIG_HOME='$E2E_DIR/xdg' XDG_STATE_HOME='$E2E_DIR/state' XDG_DATA_HOME='$E2E_DIR/data' \
  LANG=C.UTF-8 make -C '$copy' -o build-release run 2> '$E2E_DIR/stderr.txt'" 120 40
wait_for_text "press c to connect" 30
keys Escape
sleep 0.3
wait_for_text "┌ Configuration "
keys Enter
wait_for_text "Config saved"
keys q
wait_for_file "$E2E_DIR/exit.txt"
[ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"

changes="$(g -C "$copy" status --porcelain)"
[ -z "$changes" ] || fail "the run changed the repository: $changes"
cmp -s "$copy/config.example.toml" "$E2E_DIR/example.before" || fail "config.example.toml changed"
# The save went to the copy: rewritten without the example's comments.
[ -f "$copy/build/config.toml" ] || fail "no build/config.toml"
grep -q '^#' "$copy/build/config.toml" && fail "build/config.toml was not rewritten by the save"
grep -qxF 'base_url = "https://trade.example.com"' "$copy/build/config.toml" ||
  fail "saved settings: $(cat "$copy/build/config.toml")"
[ ! -e "$E2E_DIR/xdg/kvtrader/config.toml" ] || fail "the default settings file was written"
echo PASS
