// Every store key has a setter named `set` + the key with a capital first letter. These build them
// from a slice's defaults, so a key and its setter can never drift apart.

type SetState<S> = (partial: Partial<S> | ((state: S) => Partial<S>)) => void;

type SetterName<K extends string> = `set${Capitalize<K>}`;

/** A new value, or a function of the previous value that returns it. */
export type Update<T> = T | ((previous: T) => T);

export type Setters<S> = { [K in keyof S & string as SetterName<K>]: (value: S[K]) => void };

/** Setters that also take a function of the previous value. */
export type Updaters<S> = { [K in keyof S & string as SetterName<K>]: (value: Update<S[K]>) => void };

const setterName = (key: string) => `set${key[0].toUpperCase()}${key.slice(1)}`;

export function makeSetters<S extends object>(set: SetState<S>, defaults: S): Setters<S> {
  const out: Record<string, (value: unknown) => void> = {};
  for (const key of Object.keys(defaults)) out[setterName(key)] = (value) => set({ [key]: value } as Partial<S>);
  return out as Setters<S>;
}

export function makeUpdaters<S extends object>(set: SetState<S>, defaults: S): Updaters<S> {
  const out: Record<string, (value: unknown) => void> = {};
  for (const key of Object.keys(defaults)) {
    // No value of these keys is itself a function (lists, maps), so a function is always an update.
    out[setterName(key)] = (value) =>
      set((state) => ({ [key]: typeof value === "function" ? value((state as Record<string, unknown>)[key]) : value }) as Partial<S>);
  }
  return out as Updaters<S>;
}
