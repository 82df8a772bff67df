# Sourced by the window benchmarks: starts a private X server (Xvfb, as the
# tests start it), sets `display` to its number, and stops it when the
# sourcing script exits.

# Xvfb picks a free display and writes its number to the descriptor given.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display <"$fifo"
