# The root login shell. On the first virtual console it starts the recovery console; when the console ends
# without restarting the machine, this shell stays for the operator.
if [ -f ~/.bashrc ]; then
  . ~/.bashrc
fi
if [ "$(tty)" = /dev/tty1 ] && [ -z "${DISPLAY:-}" ]; then
  /usr/lib/resurgo-medium/console-session
fi
