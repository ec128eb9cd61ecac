import { internals } from "./bridge";

/**
 * A callback passed to one command as an argument; the command sends it messages while it runs (the
 * updater's progress). It travels as "__CHANNEL__:<id>".
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = internals().transformCallback((m) => this.onmessage(m as T));
  }

  close(): void {
    internals().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
