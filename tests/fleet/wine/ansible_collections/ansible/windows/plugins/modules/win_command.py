# A stand-in for ansible.windows.win_command on a Windows host that is this machine's Wine prefix
# (WINEPREFIX, as scripts/test-windows.sh sets it up): the argv runs under `wine`, with each
# argument that names an existing file of this machine by an absolute path given in Windows form,
# as a Windows host's own temporary folder would be named. scripts/test-fleet.sh --windows puts it
# in place of the collection, so that the role's Windows code runs without WinRM or PowerShell.
# It shows what the role asks of the host and how it reads the answer (CRLF, exit codes); it
# cannot show WinRM, PowerShell's own quoting and output encoding, or rights under UAC.
from __future__ import annotations

import os
import subprocess

from ansible.module_utils.basic import AnsibleModule


def windows_form(argument):
    if argument.startswith("/") and os.path.exists(argument):
        return subprocess.run(["winepath", "-w", argument], check=True, capture_output=True, text=True).stdout.strip()
    return argument


def main():
    module = AnsibleModule(
        argument_spec={
            "argv": {"type": "list", "elements": "str", "required": True},
            "stdin": {"type": "str"},
        },
        supports_check_mode=False,
    )
    argv = ["wine"] + [windows_form(argument) for argument in module.params["argv"]]
    ran = subprocess.run(argv, input=(module.params["stdin"] or "").encode(), capture_output=True, check=False)
    module.exit_json(
        changed=True,
        cmd=argv,
        rc=ran.returncode,
        stdout=ran.stdout.decode("utf-8", "replace"),
        stderr=ran.stderr.decode("utf-8", "replace"),
        failed=ran.returncode != 0,
        msg="non-zero return code" if ran.returncode != 0 else "",
    )


if __name__ == "__main__":
    main()
